// Frame words against byte-exact examples; log words of services and types.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "nodelinkd_common.h"

namespace {

// Checks the four-byte word in front of each frame, and the lookups that turn service and type
// numbers into log words. Each case pairs a header with its exact bytes, and the test goes through
// the table in both directions. On the wire the first byte holds pseudo, input and six bits of
// output, the second the response, and the last two respcode and a 15-bit size, high byte first.
struct WordCase {
    const char *what;
    hostcmd_run_header fields;  // pseudo, input, output, response, respcode, msgsize
    std::array<unsigned char, 4> wire;
};

// In "every field", 0x80 + 0x40 + 63 gives 0xff, 0xab stands alone, and respcode's 0x80 joins 0x12
// of the size to give 0x92, then 0x34.
const WordCase kWords[] = {
    {"request line on a terminal", {1, 0, 0, 0, 0, 11}, {0x80, 0x00, 0x00, 0x0b}},
    {"end of input", {0, 1, 0, 0, 0, 0}, {0x40, 0x00, 0x00, 0x00}},
    {"standard output", {0, 0, 1, 0, 0, 5}, {0x01, 0x00, 0x00, 0x05}},
    {"standard error, largest frame", {0, 0, 2, 0, 0, 32767}, {0x02, 0x00, 0x7f, 0xff}},
    {"last frame, status 3", {0, 0, 0, 3, 1, 0}, {0x00, 0x03, 0x80, 0x00}},
    {"last frame, status 255", {0, 0, 0, 255, 1, 0}, {0x00, 0xff, 0x80, 0x00}},
    {"every field", {1, 1, 63, 0xab, 1, 0x1234}, {0xff, 0xab, 0x92, 0x34}},
    {"empty word", {0, 0, 0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x00}},
};

TEST(FrameWord, EncodesAndDecodesByteExact) {
    for (const auto &c : kWords) {
        SCOPED_TRACE(c.what);
        std::array<unsigned char, 4> wire{};
        hcr_to_wire(hcr_encode(&c.fields), wire.data());
        EXPECT_EQ(wire, c.wire);
        // Decodes the expected bytes, not those just encoded, so that matching mistakes in both
        // directions cannot cancel out.
        hostcmd_run_header back = hcr_decode(hcr_from_wire(c.wire.data()));
        EXPECT_EQ(back.pseudo, c.fields.pseudo);
        EXPECT_EQ(back.input, c.fields.input);
        EXPECT_EQ(back.output, c.fields.output);
        EXPECT_EQ(back.response, c.fields.response);
        EXPECT_EQ(back.respcode, c.fields.respcode);
        EXPECT_EQ(back.msgsize, c.fields.msgsize);
    }
}

TEST(FrameWord, FieldsNeverSpillIntoTheirNeighbours) {
    hostcmd_run_header h{};
    h.msgsize = 32768;  // one past the field: must not set respcode
    h.output = 64;      // one past the field: must not set input
    h.response = 256;   // must not reach output
    // Each value has only bits above its field, so masking leaves zero. Nothing is reported: a
    // caller has to keep msgsize within 32767 itself.
    EXPECT_EQ(hcr_encode(&h), 0u);
}

TEST(ServiceImages, WordsOfEveryNumber) {
    // The position is the service number; 0 and 16 are just outside the known range.
    const char *const words[] = {"???",          "RSH",      "CONNECTION", "GETPING",
                                 "REXEC",        "GVYR",     "GVYRGET",    "FILE_TRANSFER",
                                 "MONDRA",       "COLLVER",  "KEYDISTR",   "KEYREFR",
                                 "ADD_TIMER",    "REMOVE_TIMER", "FILECOLL_NODELINKD",
                                 "IPC_NODELINKD", "???"};
    for (int i = 0; i <= 16; ++i)
        EXPECT_STREQ(get_service_image(static_cast<service_enum>(i)), words[i]) << i;
    // A negative number has to be caught as well as one that is too large.
    EXPECT_STREQ(get_service_image(static_cast<service_enum>(-1)), "???");
    EXPECT_STREQ(get_service_image(static_cast<service_enum>(32779)), "???");
}

TEST(TypeImages, WordsOfEveryType) {
    const char *const words[] = {"???",  "__OK__", "LOGIN",  "LOGIN_OK", "CONNECT",
                                 "DATA", "PING",   "INFO",   "CLOSE",    "FAIL",
                                 "REJECT", "FIN",  "RECONFIG", "???",    "???"};
    // Types 1 to 12 have words; 0, 13 and 14 check both edges.
    for (int i = 0; i <= 14; ++i) EXPECT_STREQ(get_types_image(i), words[i]) << i;
    EXPECT_STREQ(get_types_image(-1), "???");
}

}  // namespace
