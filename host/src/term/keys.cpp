#include "host/keys.h"

#include <array>
#include <optional>

#include "host/text.h"

namespace host::keys {
namespace {

constexpr char kEsc = '\x1b';

// The DOS scan codes of one key, plain and with each modifier. Shift does
// not change the code of a cursor key on a PC keyboard.
struct ScanCodes {
    unsigned char plain, shift, ctrl, alt;
};

enum class Named { Up, Down, Right, Left, Home, End, PgUp, PgDn, Ins, Del, F1 };

constexpr std::array<ScanCodes, 10> kEditing = {{
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // Page Up
    {0x51, 0x51, 0x76, 0xA1},  // Page Down
    {0x52, 0x52, 0x92, 0xA2},  // Insert
    {0x53, 0x53, 0x93, 0xA3},  // Delete
}};

// Function key n (1-12).
ScanCodes FunctionCodes(int n) {
    if (n == 11) return {0x85, 0x87, 0x89, 0x8B};
    if (n == 12) return {0x86, 0x88, 0x8A, 0x8C};
    auto i = static_cast<unsigned char>(n - 1);
    return {static_cast<unsigned char>(0x3B + i), static_cast<unsigned char>(0x54 + i),
            static_cast<unsigned char>(0x5E + i), static_cast<unsigned char>(0x68 + i)};
}

// A key: an editing key, or function key `fn` (1-12) when fn > 0.
struct KeyId {
    Named named = Named::Up;
    int fn = 0;
};

// The xterm modifier parameter is 1 + a bit set (1 shift, 2 alt, 4 ctrl).
// DOS knows one modifier per key, so Ctrl wins over Alt, Alt over Shift.
std::string Extended(KeyId id, int modifier) {
    ScanCodes codes = id.fn > 0 ? FunctionCodes(id.fn) : kEditing[static_cast<int>(id.named)];
    int bits = modifier > 1 ? modifier - 1 : 0;
    unsigned char code = (bits & 4) ? codes.ctrl : (bits & 2) ? codes.alt : (bits & 1) ? codes.shift : codes.plain;
    return std::string{'\0', static_cast<char>(code)};
}

// The key of a final byte that names a key by itself: CSI A or SS3 A.
std::optional<KeyId> KeyOfFinal(char final) {
    switch (final) {
    case 'A': return KeyId{Named::Up};
    case 'B': return KeyId{Named::Down};
    case 'C': return KeyId{Named::Right};
    case 'D': return KeyId{Named::Left};
    case 'H': return KeyId{Named::Home};
    case 'F': return KeyId{Named::End};
    case 'P': return KeyId{Named::F1, 1};
    case 'Q': return KeyId{Named::F1, 2};
    case 'R': return KeyId{Named::F1, 3};
    case 'S': return KeyId{Named::F1, 4};
    default: return std::nullopt;
    }
}

// The key of a VT "CSI n ~" sequence.
std::optional<KeyId> KeyOfTilde(int n) {
    switch (n) {
    case 1:
    case 7: return KeyId{Named::Home};
    case 2: return KeyId{Named::Ins};
    case 3: return KeyId{Named::Del};
    case 4:
    case 8: return KeyId{Named::End};
    case 5: return KeyId{Named::PgUp};
    case 6: return KeyId{Named::PgDn};
    default: break;
    }
    if (n >= 11 && n <= 15) return KeyId{Named::F1, n - 10};
    if (n >= 17 && n <= 21) return KeyId{Named::F1, n - 11};
    if (n == 23 || n == 24) return KeyId{Named::F1, n - 12};
    return std::nullopt;
}

// The DOS Alt code of a letter or digit typed with Alt (sent as ESC and the
// byte), 0 for any other byte.
unsigned char AltCode(char c) {
    static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr unsigned char kRowStart[] = {0x10, 0x1E, 0x2C};
    char lower = text::Lower(c);
    for (int r = 0; r < 3; ++r) {
        std::size_t at = kRows[r].find(lower);
        if (at != std::string_view::npos) return static_cast<unsigned char>(kRowStart[r] + at);
    }
    if (c >= '1' && c <= '9') return static_cast<unsigned char>(0x78 + (c - '1'));
    if (c == '0') return 0x81;
    if (c == '-') return 0x82;
    if (c == '=') return 0x83;
    return 0;
}

std::string PlainKey(char c) {
    if (c == '\x7f') return "\x08";
    if (c == '\n') return "\r";
    if (c == '\0') return std::string{'\0', '\x03'};  // Ctrl+@, as DOS reports it
    return std::string(1, c);
}

Decoded Key(std::string key, std::size_t used) { return Decoded{std::move(key), used, false}; }
Decoded Swallowed(std::size_t used) { return Decoded{"", used, false}; }
Decoded NeedMore() { return Decoded{"", 0, true}; }

struct Params {
    int first = 0;     // 0 when absent
    int modifier = 1;  // 1 when absent
};

Params ParseParams(std::string_view text) {
    Params p;
    int* target = &p.first;
    int value = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (value < 10000) value = value * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (any) *target = value;
            target = target == &p.first ? &p.modifier : nullptr;
            if (target == nullptr) break;
            value = 0;
            any = false;
        }
    }
    if (target != nullptr && any) *target = value;
    return p;
}

std::optional<std::string> CsiKey(std::string_view params, char final) {
    Params p = ParseParams(params);
    if (final == '~') {
        auto id = KeyOfTilde(p.first);
        if (!id) return std::nullopt;
        return Extended(*id, p.modifier);
    }
    if (final == 'Z' && params.empty()) return std::string{'\0', '\x0F'};  // Shift+Tab
    // "CSI row;col R" is also a cursor report; only "CSI 1;m R" and the bare
    // forms can be keys here, and the terminal layer removes awaited
    // reports before it decodes.
    if (p.first > 1) return std::nullopt;
    auto id = KeyOfFinal(final);
    if (!id) return std::nullopt;
    return Extended(*id, p.modifier);
}

// "ESC [" seen; `input` starts with it.
Decoded DecodeCsi(std::string_view input, bool at_end) {
    if (input.size() > 2 && input[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (input.size() < 4) return at_end ? Swallowed(input.size()) : NeedMore();
        char c = input[3];
        if (c >= 'A' && c <= 'E') return Key(Extended(KeyId{Named::F1, c - 'A' + 1}, 1), 4);
        return Swallowed(4);
    }
    std::size_t i = 2;
    while (i < input.size() && input[i] >= 0x20 && input[i] <= 0x3F) ++i;
    if (i == input.size()) return at_end ? Swallowed(i) : NeedMore();
    char final = input[i];
    if (final < 0x40 || final > 0x7E) return Swallowed(i);  // broken off; the byte is a key of its own
    auto key = CsiKey(input.substr(2, i - 2), final);
    return key ? Key(*key, i + 1) : Swallowed(i + 1);
}

// "ESC O" seen.
Decoded DecodeSs3(std::string_view input, bool at_end) {
    if (input.size() < 3) {
        if (!at_end) return NeedMore();
        return Key(std::string{'\0', static_cast<char>(AltCode('O'))}, 2);
    }
    auto id = KeyOfFinal(input[2]);
    return id ? Key(Extended(*id, 1), 3) : Swallowed(3);
}

Decoded DecodeEscape(std::string_view input, bool at_end) {
    if (input.size() == 1) return at_end ? Key("\x1b", 1) : NeedMore();
    char next = input[1];
    if (next == '[') return DecodeCsi(input, at_end);
    if (next == 'O') return DecodeSs3(input, at_end);
    if (next == kEsc) return Key("\x1b", 1);
    if (unsigned char alt = AltCode(next)) return Key(std::string{'\0', static_cast<char>(alt)}, 2);
    return Key(PlainKey(next), 2);
}

}  // namespace

// Alt with a letter or digit gives the DOS Alt code (Alt+S is NUL 1Fh), so
// that it is never taken for the letter itself; Alt with any other byte
// gives that byte's key.
Decoded DecodeKey(std::string_view input, bool at_end) {
    if (input.empty()) return Decoded{};
    if (input[0] != kEsc) return Key(PlainKey(input[0]), 1);
    return DecodeEscape(input, at_end);
}

std::size_t FindCursorReport(std::string_view input, int& row, int& col, std::size_t& length) {
    for (std::size_t at = input.find("\x1b["); at != std::string_view::npos; at = input.find("\x1b[", at + 1)) {
        std::size_t i = at + 2;
        int numbers[2] = {0, 0};
        bool ok = true;
        for (int n = 0; n < 2 && ok; ++n) {
            std::size_t start = i;
            while (i < input.size() && input[i] >= '0' && input[i] <= '9' && i - start < 5)
                numbers[n] = numbers[n] * 10 + (input[i++] - '0');
            char want = n == 0 ? ';' : 'R';
            ok = i > start && i < input.size() && input[i] == want;
            ++i;
        }
        if (!ok) continue;
        row = numbers[0];
        col = numbers[1];
        length = i - at;
        return at;
    }
    return std::string_view::npos;
}

}  // namespace host::keys
