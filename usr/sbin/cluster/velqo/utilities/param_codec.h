// The argument encoding of param_pack and param_unpack: each byte b becomes
// two letters of "abcdefghijklmnop", first the one at b / 16, then the one
// at b % 16, so that an argument passes remote shells and command lines
// unchanged.  Both directions are pure functions over bytes, fed in pieces
// (init, feed, finish), so tests and the fuzz target drive them without
// processes.  Header only: param_pack links no other library.
#ifndef VELQO_PARAM_CODEC_H
#define VELQO_PARAM_CODEC_H

#include <cstddef>
#include <string>

namespace velqo {

inline constexpr char kLetters[] = "abcdefghijklmnop";

// The encoder.  An input whose first byte is '-' passes through unchanged
// (an option); otherwise newlines are dropped, every other byte is
// encoded, a single quote toggles the inside-quotes state, and, unless
// `quote_values` is off, the first '=' outside single quotes is followed by
// an encoded double quote and the end by a second one (NAME=value decodes
// as NAME="value").
class Packer {
public:
    explicit Packer(bool quote_values) : quote_values_(quote_values) {}

    // The output for the next bytes of input.
    std::string feed(const char *data, size_t size) {
        std::string out;
        for (size_t i = 0; i < size; ++i) {
            const unsigned char b = static_cast<unsigned char>(data[i]);
            if (first_) {
                first_ = false;
                passthrough_ = b == '-';
            }
            if (passthrough_) {
                out += static_cast<char>(b);
                continue;
            }
            if (b == '\n') continue;
            put(out, b);
            if (b == '\'') quoted_ = !quoted_;
            if (b == '=' && quote_values_ && !quoted_ && !opened_) {
                put(out, '"');
                opened_ = true;
            }
        }
        return out;
    }

    // The output at the end of input.
    std::string finish() {
        std::string out;
        if (opened_) put(out, '"');
        return out;
    }

private:
    static void put(std::string &out, unsigned char b) {
        out += kLetters[b / 16];
        out += kLetters[b % 16];
    }
    bool quote_values_;
    bool first_ = true, passthrough_ = false, quoted_ = false, opened_ = false;
};

// The decoder: pair by pair, a newline as the first character of a pair is
// skipped; each pair (c1, c2) gives the byte (c1 - 'a') * 16 + (c2 - 'a'),
// the letters unchecked.  Never reads past its input.
class Unpacker {
public:
    std::string feed(const char *data, size_t size) {
        std::string out;
        for (size_t i = 0; i < size; ++i) {
            const int c = static_cast<unsigned char>(data[i]);
            if (pending_ < 0) {
                if (c != '\n') pending_ = c;
                continue;
            }
            out += static_cast<char>(static_cast<unsigned char>((pending_ - 'a') * 16 + (c - 'a')));
            pending_ = -1;
        }
        return out;
    }
    // False when the input ended in the middle of a pair.
    bool finish() const { return pending_ < 0; }

private:
    int pending_ = -1;
};

}  // namespace velqo

#endif
