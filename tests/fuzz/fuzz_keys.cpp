// DecodeKey and FindCursorReport on arbitrary terminal input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "host/keys.h"

namespace {

void CheckKey(const host::keys::Decoded& d, std::string_view input, bool at_end) {
    Check(d.used <= input.size());
    if (d.need_more) {
        // Only an unfinished sequence may wait, and never at the end.
        Check(!at_end);
        Check(d.used == 0);
        Check(d.key.empty());
        return;
    }
    Check(d.used > 0);
    Check(d.key.size() <= 2);
    if (d.key.size() == 2) Check(d.key[0] == '\0');
}

// Bytes reach the decoder in whatever pieces the terminal delivers: a
// prefix either asks for more or already gives the key the whole input
// gives.
void CheckArrivingInPieces(std::string_view input, const host::keys::Decoded& whole) {
    const std::size_t longest = input.size() < 24 ? input.size() : 24;
    for (std::size_t k = 1; k < longest; ++k) {
        const host::keys::Decoded d = host::keys::DecodeKey(input.substr(0, k), false);
        if (d.need_more) continue;
        Check(d.key == whole.key && d.used == whole.used);
    }
}

// Decodes the whole input key by key. When `at_end` is false, a request for
// more is answered the way the terminal layer does after its time-out:
// the same bytes again, now at the end.
void DecodeAll(std::string_view input, bool at_end) {
    while (!input.empty()) {
        host::keys::Decoded d = host::keys::DecodeKey(input, at_end);
        CheckKey(d, input, at_end);
        if (d.need_more) {
            d = host::keys::DecodeKey(input, true);
            CheckKey(d, input, true);
        } else if (!at_end) {
            // A key complete without the time-out is the same key with it.
            const host::keys::Decoded late = host::keys::DecodeKey(input, true);
            Check(late.key == d.key && late.used == d.used && !late.need_more);
        }
        if (!at_end) CheckArrivingInPieces(input, d);
        input.remove_prefix(d.used);
    }
}

void CheckCursorReports(std::string_view input) {
    while (true) {
        int row = -1, col = -1;
        std::size_t length = 0;
        const std::size_t at = host::keys::FindCursorReport(input, row, col, length);
        if (at == std::string_view::npos) return;
        Check(at < input.size());
        Check(length >= 6 && length <= input.size() - at);
        Check(input.substr(at, 2) == "\x1b[");
        Check(input[at + length - 1] == 'R');
        Check(input.substr(at + 2, length - 3).find(';') != std::string_view::npos);
        Check(row >= 0 && col >= 0);
        input.remove_prefix(at + length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    DecodeAll(input, true);
    DecodeAll(input, false);
    CheckCursorReports(input);
    return 0;
}
