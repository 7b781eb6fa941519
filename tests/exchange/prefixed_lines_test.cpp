/*
 * Checks that prefixed_lines puts its prefix before each line written to a stream while it lives,
 * whichever way the characters arrive.
 */
#include "exchange/prefixed_lines.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace exchange {
namespace {

TEST(PrefixedLines, EveryLineBeginsWithThePrefixHoweverItIsWritten) {
    std::ostringstream out;
    {
        const prefixed_lines prefixed(out, "tool: ");
        out << "one" << '\n' << "two: " << 2 << std::endl;
        // The 15 characters hold an empty line, which gets a prefix too, and end in mid-line.
        out.write("three\nfour\n\nsix", 15);
        out << '\n';
        out.put('x');
        out.flush();
    }
    EXPECT_EQ(out.str(),
              "tool: one\ntool: two: 2\ntool: three\ntool: four\ntool: \ntool: six\ntool: x");
    out << "\nafter";  // once it is gone, the stream writes as before
    EXPECT_EQ(out.str().substr(out.str().size() - 6), "\nafter");
}

}  // namespace
}  // namespace exchange
