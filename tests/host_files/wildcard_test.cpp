/*
 * Checks DOS-style wildcard matching by running each row of one table through Matches, then checks
 * separately which strings HasWildcards takes for patterns. A new matching rule is pinned by
 * adding a row to the table.
 */
#include "host/wildcard.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* pattern;
    const char* name;
    bool matches;
};

// A dot in the pattern may match the end of a name that has none: "README.*" takes "README" but
// not "README2", and "*." takes "README" but not "README.TXT".
const Case kCases[] = {
    {"*.*", "README", true},
    {"*.*", "README.TXT", true},
    {"*.*", "archive.tar.gz", true},
    {"*.*", ".profile", true},  // hiding dot files is the search's job
    {"README.*", "README", true},
    {"README.*", "readme.txt", true},
    {"README.*", "README2", false},
    {"README.*", "READMEXTXT", false},
    {"*.", "README", true},
    {"*.", "README.TXT", false},
    {"*", "a.b.c", true},
    {"*.gz", "archive.tar.gz", true},
    {"*.tar", "archive.tar.gz", false},
    {"a*b*c", "aXXbYYbZc", true},
    {"a*b*c", "aXXbYYbZ", false},
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"???.txt", "abc.TXT", true},
    {"???.txt", "ab.txt", false},
    {"DATA?.TXT", "data1.txt", true},
    {"data.txt", "DATA.TXT", true},
    {"data.txt", "DATA.TXT2", false},
    {"\xe9*", "\xc9t\xe9", false},  // only a-z fold
    {"[a]", "a", false},            // brackets are plain characters
    {"[a]", "[A]", true},
};

TEST(Wildcard, Matches) {
    for (const Case& c : kCases) {
        EXPECT_EQ(host::wildcard::Matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
    }
}

TEST(Wildcard, HasWildcards) {
    EXPECT_TRUE(host::wildcard::HasWildcards("*.TXT"));
    EXPECT_TRUE(host::wildcard::HasWildcards("A?"));
    EXPECT_FALSE(host::wildcard::HasWildcards("README.TXT"));
}

}  // namespace
