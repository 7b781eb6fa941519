/*
 * Compresses a text piece by piece and checks that the results, joined in order, form a single raw
 * deflate stream of the whole text. zlib's own inflate and crc32 serve as the independent
 * reference. Alongside, deflated_sum adds up sizes and checksums, and its totals must match those
 * of the joined data, whether it is given pieces or other sums.
 */
#include "exchange/deflate_pieces.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace exchange {
namespace {

// The raw deflate stream `joined` inflated, or a note of why it is not one whole stream.
std::string inflated(const std::string& joined) {
    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header or checksum around it; 15
    // allows the full 32 KiB window.
    if (inflateInit2(&stream, -15) != Z_OK) {
        return "no inflater";
    }
    std::string out(1 << 16, '\0');
    std::string whole;
    // next_in may be declared without const, hence the cast; inflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(joined.data()));
    stream.avail_in = static_cast<uInt>(joined.size());
    int done = Z_OK;
    // Each round offers a fresh 64 KiB of room and keeps what was filled. Input that breaks off
    // cannot loop for ever: a call without progress returns Z_BUF_ERROR, which ends the loop.
    while (done == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        done = inflate(&stream, Z_NO_FLUSH);
        whole.append(out.data(), out.size() - stream.avail_out);
    }
    const uInt left = stream.avail_in;
    inflateEnd(&stream);
    if (done != Z_STREAM_END) {
        return "the stream does not end: " + std::to_string(done);
    }
    // Input left over means the stream was closed too early, as when a piece before the last one
    // is marked final.
    if (left != 0) {
        return "bytes after the end: " + std::to_string(left);
    }
    return whole;
}

std::string random_bytes(std::size_t size) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

std::string repeated_rows(std::size_t rows) {
    std::string text;
    for (std::size_t row = 0; row < rows; ++row) {
        text += "<row r=\"" + std::to_string(row) + "\"><c><v>" + std::to_string(row * 7) +
                "</v></c></row>";
    }
    return text;
}

struct piece_layout {
    const char* name;
    std::vector<std::string> pieces;  // the last one ends the stream
};

void PrintTo(const piece_layout& c, std::ostream* out) {
    *out << c.name;
}

class DeflatePieces : public ::testing::TestWithParam<piece_layout> {};

TEST_P(DeflatePieces, JoinedInOrderTheyAreOneStreamOfTheWhole) {
    const std::vector<std::string>& pieces = GetParam().pieces;
    std::string whole;
    std::string joined;
    deflated_sum sum;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        const deflated_piece piece = deflate_piece(pieces[i], last);
        EXPECT_EQ(piece.size, pieces[i].size());
        if (!last) {  // ended on a byte boundary by an empty stored block, ready for the next
            // The explicit length matters: built from the bare literal, the string would stop at
            // its first zero and be empty, and ends_with() would accept anything.
            EXPECT_TRUE(piece.bytes.ends_with(std::string("\0\0\xFF\xFF", 4))) << "piece " << i;
        }
        whole += pieces[i];
        joined += piece.bytes;
        sum.add(piece);
    }
    EXPECT_EQ(inflated(joined), whole);
    EXPECT_EQ(sum.size(), whole.size());
    EXPECT_EQ(sum.compressed_size(), joined.size());
    // The checksum is taken over the uncompressed text in one go, so it does not depend on how the
    // text was divided.
    EXPECT_EQ(sum.crc(), crc32(0, reinterpret_cast<const Bytef*>(whole.data()),
                               static_cast<uInt>(whole.size())));
}

// Empty pieces must leave the joined stream valid in first or middle position, and a single empty
// piece must still make a complete stream.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DeflatePieces,
    ::testing::Values(piece_layout{"one_piece", {repeated_rows(1000)}},
                      piece_layout{"text_in_pieces",
                                   {"<sheet>", repeated_rows(3000), repeated_rows(10), "</sheet>"}},
                      piece_layout{"empty_pieces", {"", "<a/>", "", "<b/>"}},
                      piece_layout{"nothing_at_all", {""}},
                      // Bytes that do not compress take more room than a piece is first given.
                      piece_layout{
                          "incompressible",
                          {random_bytes(300000), repeated_rows(10), random_bytes(200000)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeflatedSum, SumsAddedTogetherAreTheSumOfAllTheirPieces) {
    const std::vector<std::string> pieces{"first ", repeated_rows(50), " and the last"};
    deflated_sum all;
    deflated_sum middle;
    const deflated_piece first = deflate_piece(pieces[0], false);
    const deflated_piece second = deflate_piece(pieces[1], false);
    const deflated_piece last = deflate_piece(pieces[2], true);
    for (const deflated_piece* piece : {&first, &second, &last}) {
        all.add(*piece);
    }
    // The middle piece goes through a sum of its own. A CRC depends on the order of the data, so
    // the additions below follow the order of the stream.
    middle.add(second);
    deflated_sum joined;
    joined.add(first);
    joined.add(middle);
    joined.add(last);
    EXPECT_EQ(joined.crc(), all.crc());
    EXPECT_EQ(joined.size(), all.size());
    EXPECT_EQ(joined.compressed_size(), all.compressed_size());
}

}  // namespace
}  // namespace exchange
