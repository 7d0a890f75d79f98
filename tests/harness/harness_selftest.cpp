#include <gtest/gtest.h>

#include "pty_harness.h"

TEST(Placeholder, Builds) { harness::Screen s; EXPECT_EQ(s.rows(), 25); }
