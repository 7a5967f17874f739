/*
 * Checks LineReader over a real loopback socket: lines end only at a line feed and keep it, a byte
 * limit cuts long lines, the end of the stream ends the last line, and read_exact takes a byte
 * count from what is buffered and what is still to come. connect_to sends a request so that the
 * scripted server answers, after which the server ends the stream.
 */
#include "line_reader.h"

#include <gtest/gtest.h>

#include "test_server.h"

namespace {

using End = LineReader::LineEnd;

// A socket on which the peer has sent `bytes` and then ended the stream.
class LineReaderTest : public ::testing::Test {
  protected:
    // The request written here is what makes the scripted server send its queued answer.
    os::Socket connect_to(std::string bytes) {
        server.push_answer(std::move(bytes));
        auto socket = os::Socket::connect_loopback(server.port());
        EXPECT_TRUE(socket.has_value());
        EXPECT_TRUE(socket->write_all("GET / HTTP/1.1\r\n\r\n").has_value());
        return std::move(*socket);
    }

    static void expect_line(LineReader& reader, std::size_t max_bytes, std::string_view text,
                            End end) {
        const auto line = reader.read_line(max_bytes);
        ASSERT_TRUE(line.has_value()) << line.error();
        EXPECT_EQ(line->text, text);
        EXPECT_EQ(line->end, end);
    }

    TestServer server;
};

TEST_F(LineReaderTest, SplitsAtLineFeedsOnly) {
    os::Socket socket = connect_to("one\r\n\ntwo\rstill two\nlast");
    LineReader reader(socket);
    expect_line(reader, 100, "one\r\n", End::newline);
    expect_line(reader, 100, "\n", End::newline);
    expect_line(reader, 100, "two\rstill two\n", End::newline);
    expect_line(reader, 100, "last", End::end_of_stream);
    expect_line(reader, 100, "", End::end_of_stream);
}

TEST_F(LineReaderTest, LinesLongerThanTheBuffer) {
    // Three buffers plus five bytes force several refills within one line.
    const std::string long_line(3 * LineReader::kBufferSize + 5, 'x');
    os::Socket socket = connect_to(long_line + "\n" + long_line + "\n");
    LineReader reader(socket);
    expect_line(reader, long_line.size() + 1, long_line + "\n", End::newline);
    // A limit equal to the line's length without its newline gives those bytes marked too_long,
    // and the newline is left for the next read.
    expect_line(reader, long_line.size(), long_line, End::too_long);
    expect_line(reader, 10, "\n", End::newline);
}

TEST_F(LineReaderTest, ReadsExactRunsFromTheBufferAndBeyond) {
    const std::string body(2 * LineReader::kBufferSize, 'b');
    os::Socket socket = connect_to("head\n" + body + "tail");
    LineReader reader(socket);
    expect_line(reader, 100, "head\n", End::newline);
    EXPECT_EQ(reader.read_exact(body.size()), body);
    EXPECT_EQ(reader.read_exact(0), "");
    // Only the 4 bytes of "tail" remain, so asking for 5 fails.
    EXPECT_EQ(reader.read_exact(5), std::unexpected(std::string("failed to fill whole buffer")));
}

}  // namespace
