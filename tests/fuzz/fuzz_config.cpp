// Feeds arbitrary bytes to the configuration reader through a source that
// hands them out in pieces of varying size.
//
// Input layout: byte 0 seeds the piece sizes, byte 1 bit 0 makes the source
// fail (as a read error would) once its data is gone instead of reporting
// the end; the rest is the file. The values read must not depend on how the
// file was cut into pieces, so every input is also read as one piece and
// the two results are compared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fuzz_check.h"

namespace {

constexpr int kReadFailure = 30;  // any non-zero number a source may give
constexpr int kMaxValues = 8;

struct Piecewise {
    std::string_view data;
    std::uint32_t state;  // drives the piece sizes
    std::size_t max_piece;
    bool fail_at_end;
    std::size_t pos = 0;

    int operator()(std::string& chunk) {
        if (pos >= data.size()) {
            chunk.clear();
            return fail_at_end ? kReadFailure : 0;
        }
        state = state * 1103515245u + 12345u;
        std::size_t size = 1 + (state >> 16) % max_piece;
        chunk.assign(data.substr(pos, size));
        pos += chunk.size();
        return 0;
    }
};

// The failure that ends the values: the source's own when the reader had to
// ask it past the data, which a Ctrl-Z prevents; otherwise 62.
std::vector<tarnweld::ConfigValue> ReadAll(tarnweld::ByteSource source, int expected_failure) {
    tarnweld::ConfigReader reader(std::move(source));
    std::vector<tarnweld::ConfigValue> values;
    for (int i = 0; i < kMaxValues; ++i) {
        values.push_back(reader.ReadConfigValue());
        const tarnweld::ConfigValue& v = values.back();
        Check(v.text.find('\0') == std::string::npos);
        // The data ends at the first Ctrl-Z, so none can reach a value.
        Check(v.text.find('\x1a') == std::string::npos);
        if (v.failure != 0) {
            Check(v.failure == expected_failure);
            // Once failed, the reader stays failed with the same number.
            for (int again = 0; again < 2; ++again) {
                tarnweld::ConfigValue next = reader.ReadConfigValue();
                Check(next.failure == v.failure);
            }
            break;
        }
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t seed = bytes[0];
    const bool fail_at_end = (bytes[1] & 1) != 0;
    std::string_view file(reinterpret_cast<const char*>(bytes) + 2, size - 2);

    const bool has_ctrl_z = file.find('\x1a') != std::string_view::npos;
    const int expected = fail_at_end && !has_ctrl_z ? kReadFailure : 62;

    auto pieces = ReadAll(Piecewise{file, seed, 1 + seed % 17u, fail_at_end}, expected);
    auto whole = ReadAll(Piecewise{file, 0, file.size() + 1, fail_at_end}, expected);

    Check(pieces.size() == whole.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Check(pieces[i].text == whole[i].text);
        Check(pieces[i].failure == whole[i].failure);
    }
    return 0;
}
