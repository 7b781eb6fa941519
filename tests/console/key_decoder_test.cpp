#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using console::defined_key;
using console::key;
using console::key_decoder;
using console::key_kind;

// The keys as text: a character as its code page 866 byte, every other key named in brackets.
std::string spelled(const std::vector<key>& keys) {
    std::string text;
    for (const key& k : keys) {
        switch (k.kind) {
            case key_kind::character:
                text.push_back(static_cast<char>(k.byte));
                break;
            case key_kind::enter:
                text += "<Enter>";
                break;
            case key_kind::erase_char:
                text += "<BS>";
                break;
            case key_kind::erase_line:
                text += "<^A>";
                break;
            case key_kind::escape:
                text += "<Esc>";
                break;
            case key_kind::recall_char:
                text += "<^D>";
                break;
            case key_kind::recall_rest:
                text += "<^F>";
                break;
            case key_kind::ctrl_break:
                text += "<Break>";
                break;
            case key_kind::hangup:
                text += "<Hangup>";
                break;
            case key_kind::ignored:
                text += "<->";
                break;
            case key_kind::page_up:
                text += "<PgUp>";
                break;
            case key_kind::page_down:
                text += "<PgDn>";
                break;
            case key_kind::line_up:
                text += "<Up>";
                break;
            case key_kind::line_down:
                text += "<Down>";
                break;
            case key_kind::first_page:
                text += "<Home>";
                break;
            case key_kind::last_page:
                text += "<End>";
                break;
            case key_kind::find:
                text += "<F3>";
                break;
        }
    }
    return text;
}

std::vector<key> all_keys(key_decoder& decoder) {
    std::vector<key> keys;
    while (const auto next = decoder.take()) {
        keys.push_back(*next);
    }
    return keys;
}

// What the xterm entry defines that matters here: its keypad corners and Enter (which the
// application keypad must still type as digits and Enter), an arrow and a function key.
std::vector<defined_key> xterm_like_keys() {
    return {{"\x1BOw", key_kind::ignored}, {"\x1BOq", key_kind::ignored},
            {"\x1BOu", key_kind::ignored}, {"\x1BOM", key_kind::enter},
            {"\x1BOA", key_kind::ignored}, {"\x1B[15~", key_kind::ignored}};
}

// The Linux console's entry: function keys that do not have the shape of a control sequence.
std::vector<defined_key> linux_like_keys() {
    return {{"\x1B[[A", key_kind::ignored},
            {"\x1B[[E", key_kind::ignored},
            {"\x1B[A", key_kind::ignored}};
}

class KeyDecoder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    static void TearDownTestSuite() { std::setlocale(LC_CTYPE, "C"); }
};

struct stream_case {
    const char* name;
    std::string_view bytes;
    std::string_view keys;  // as spelled()
    std::vector<defined_key> (*terminal)();
};

void PrintTo(const stream_case& c, std::ostream* out) {
    *out << c.name;
}

std::vector<defined_key> no_keys() {
    return {};
}

class KeyStream : public KeyDecoder, public ::testing::WithParamInterface<stream_case> {};

// Every stream decodes the same whether it arrives in one read or byte by byte.
TEST_P(KeyStream, DecodesTheSameInOneReadAndByteByByte) {
    const stream_case& stream = GetParam();
    key_decoder whole(stream.terminal());
    whole.feed(stream.bytes);
    EXPECT_EQ(spelled(all_keys(whole)), stream.keys);
    EXPECT_FALSE(whole.awaiting_escape());

    key_decoder bytewise(stream.terminal());
    std::vector<key> keys;
    for (const char byte : stream.bytes) {
        bytewise.feed(std::string_view(&byte, 1));
        for (const key& k : all_keys(bytewise)) {
            keys.push_back(k);
        }
    }
    EXPECT_EQ(spelled(keys), stream.keys);
}

const stream_case streams[] = {
    {"PlainTextAndEnter", "ab 1\r", "ab 1<Enter>", no_keys},
    {"LineFeedIsEnter", "x\n", "x<Enter>", no_keys},
    {"CyrillicInUtf8", "\xD0\x96\xD1\x91", "\x86\xF1", no_keys},
    {"EditingControls", "\x08\x7F\x13\x01\x04\x06\x03", "<BS><BS><BS><^A><^D><^F><Break>", no_keys},
    {"OtherControlsGiveNothingUseful", std::string_view("\x1A\x02\x00", 3), "<-><-><->", no_keys},
    {"NoCodePage866Form",
     "\xE2\x82\xAC"
     "a",
     "<->a", no_keys},
    // A bad byte in a pasted burst goes alone; the Enters after it arrive.
    {"InvalidByteInABurst", "Smith\xFF\r1950\r7\rflu\r",
     "Smith<Enter>1950<Enter>7<Enter>flu<Enter>", no_keys},
    {"CutMultibyteBeforeAscii",
     "\xD0"
     "A",
     "A", no_keys},
    {"CutMultibyteBeforeEscape", "\xD0\x1B[15~b", "b", no_keys},
    {"LoneContinuationByte", "\x80z", "z", no_keys},
    {"OverlongForm", "\xC0\xAFq", "q", no_keys},
    // The application keypad types what its keys show, under any terminal type.
    {"KeypadEnter", "12\x1BOM", "12<Enter>", no_keys},
    {"KeypadDigits", "\x1BOp\x1BOq\x1BOr\x1BOs\x1BOt\x1BOu\x1BOv\x1BOw\x1BOx\x1BOy", "0123456789",
     no_keys},
    {"KeypadSigns", "\x1BOk\x1BOm\x1BOj\x1BOo\x1BOn\x1BOl", "+-*/.,", no_keys},
    {"KeypadDigitsTheTypeCallsCorners", "\x1BOq\x1BOu\x1BOw\x1BOM", "157<Enter>", xterm_like_keys},
    // Sequences the type does not define are dropped whole.
    {"XtermF5", "\x1B[15~ab", "ab", no_keys},
    {"CtrlLeft", "\x1B[1;5Dab", "ab", no_keys},
    {"BracketedPaste", "\x1B[200~Smith\x1B[201~\r", "Smith<Enter>", no_keys},
    {"ApplicationCursorUpMovesAListing", "\x1BOAx", "<Up>x", no_keys},
    {"ModifiedSs3", "\x1BO2Px", "x", no_keys},
    {"PrivateModeReply", "\x1B[?1;2cx", "x", no_keys},
    {"LinuxF1UnderAnyType", "\x1B[[Ax", "x", no_keys},
    {"LinuxF1UnderLinux", "\x1B[[Ex", "x", linux_like_keys},
    {"DefinedFunctionKey", "\x1B[15~x", "x", xterm_like_keys},
    // A sequence broken off by a byte that cannot belong to it: that byte counts.
    {"SequenceCutByCtrlC", "\x1B[1;5\x03", "<Break>", no_keys},
    {"SequenceCutByEnter", "\x1B[12\r", "<Enter>", no_keys},
    {"SequenceCutByCyrillic", "\x1B[2\xD0\x96", "\x86", no_keys},
    // Esc followed by anything else is Esc, then that key.
    {"EscThenLetter", "ab\x1Bx", "ab<Esc>x", no_keys},
    {"EscEscThenSequence", "\x1B\x1B[15~x", "<Esc>x", no_keys},
    // The keys that move a listing, as common terminals send them in either cursor-key mode.
    {"XtermPageKeys", "\x1B[5~\x1B[6~a", "<PgUp><PgDn>a", no_keys},
    {"NormalModeArrowsHomeEnd", "\x1B[A\x1B[B\x1B[H\x1B[F", "<Up><Down><Home><End>", no_keys},
    {"ApplicationModeArrowsHomeEnd", "\x1BOA\x1BOB\x1BOH\x1BOF", "<Up><Down><Home><End>", no_keys},
    {"Vt220HomeEnd", "\x1B[1~\x1B[4~\x1B[7~\x1B[8~", "<Home><End><Home><End>", no_keys},
    {"F3InEveryForm", "\x1BOR\x1B[13~\x1B[[C", "<F3><F3><F3>", no_keys},
    {"ModifiedArrowIsNoListingKey", "\x1B[1;5Ax", "x", no_keys},
    {"OtherFunctionKeysStayDropped", "\x1BOP\x1BOQ\x1BOSx", "x", no_keys},
};

INSTANTIATE_TEST_SUITE_P(Streams, KeyStream, ::testing::ValuesIn(streams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyDecoder, EscAloneWaitsForTheEscapeDelay) {
    key_decoder decoder;
    decoder.feed("ab\x1B");
    EXPECT_EQ(spelled(all_keys(decoder)), "ab");
    EXPECT_TRUE(decoder.awaiting_escape());
    decoder.expire();
    EXPECT_EQ(spelled(all_keys(decoder)), "<Esc>");
    EXPECT_FALSE(decoder.awaiting_escape());
    decoder.feed("c");
    EXPECT_EQ(spelled(all_keys(decoder)), "c");
}

TEST_F(KeyDecoder, AnUnfinishedSequenceIsDroppedWhenTheDelayPasses) {
    for (const std::string_view unfinished : {"\x1B[", "\x1B[1;5", "\x1BO", "\x1B[["}) {
        key_decoder decoder;
        decoder.feed(unfinished);
        EXPECT_TRUE(decoder.awaiting_escape()) << unfinished.substr(1);
        decoder.expire();
        decoder.feed("z");
        EXPECT_EQ(spelled(all_keys(decoder)), "z") << unfinished.substr(1);
    }
}

TEST_F(KeyDecoder, APrefixOfADefinedKeyWaitsForTheRest) {
    key_decoder decoder({{"\x1BZq", key_kind::enter}});
    decoder.feed("\x1BZ");
    EXPECT_TRUE(decoder.awaiting_escape());
    EXPECT_EQ(spelled(all_keys(decoder)), "");
    decoder.feed("q");
    EXPECT_EQ(spelled(all_keys(decoder)), "<Enter>");
}

TEST_F(KeyDecoder, TheLongestDefinedKeyWins) {
    key_decoder decoder({{"\x1B[1", key_kind::ignored}, {"\x1B[1~", key_kind::enter}});
    decoder.feed("\x1B[1~");
    EXPECT_EQ(spelled(all_keys(decoder)), "<Enter>");
}

TEST_F(KeyDecoder, ADefinedBackspaceSequenceErases) {
    key_decoder decoder({{"\x1B[3;9~", key_kind::erase_char}});
    decoder.feed("ab\x1B[3;9~");
    EXPECT_EQ(spelled(all_keys(decoder)), "ab<BS>");
}

TEST_F(KeyDecoder, SingleByteDefinitionsKeepTheirLineEntryMeaning) {
    // A type that calls ^H its left arrow: 0x08 still erases.
    key_decoder decoder({{"\x08", key_kind::ignored}, {"\x1B", key_kind::ignored}});
    decoder.feed("a\x08");
    EXPECT_EQ(spelled(all_keys(decoder)), "a<BS>");
    decoder.feed("\x1B");
    decoder.expire();
    EXPECT_EQ(spelled(all_keys(decoder)), "<Esc>");
}

TEST_F(KeyDecoder, LongParametersAreDroppedWithTheirSequence) {
    key_decoder decoder;
    decoder.feed("\x1B[" + std::string(100, '1') + "~x");
    EXPECT_EQ(spelled(all_keys(decoder)), "x");
}

TEST_F(KeyDecoder, ATerminalsOwnListingKeyIsDecodedAsDefined) {
    key_decoder decoder({{"\x1B[Z9", key_kind::page_down}, {"\x1BOA", key_kind::ignored}});
    decoder.feed("\x1B[Z9\x1BOAx");
    EXPECT_EQ(spelled(all_keys(decoder)), "<PgDn>x");
}

TEST_F(KeyDecoder, TerminfoCapabilitiesNameTheListingKeys) {
    EXPECT_EQ(console::listing_key_of("kpp"), key_kind::page_up);
    EXPECT_EQ(console::listing_key_of("knp"), key_kind::page_down);
    EXPECT_EQ(console::listing_key_of("kcuu1"), key_kind::line_up);
    EXPECT_EQ(console::listing_key_of("kcud1"), key_kind::line_down);
    EXPECT_EQ(console::listing_key_of("khome"), key_kind::first_page);
    EXPECT_EQ(console::listing_key_of("kend"), key_kind::last_page);
    EXPECT_EQ(console::listing_key_of("kf3"), key_kind::find);
    EXPECT_EQ(console::listing_key_of("kf4"), std::nullopt);
    EXPECT_EQ(console::listing_key_of("kcub1"), std::nullopt);
}

TEST_F(KeyDecoder, ClearForgetsHeldBytesAndKeys) {
    key_decoder decoder;
    decoder.feed("ab\x1B[1");
    decoder.clear();
    EXPECT_FALSE(decoder.awaiting_escape());
    decoder.feed("~c");
    EXPECT_EQ(spelled(all_keys(decoder)), "~c");
}

}  // namespace
