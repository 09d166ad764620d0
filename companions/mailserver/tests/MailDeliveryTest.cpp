// The pieces of one mail's way to the application: the socket message written piece by piece from the spool, the
// spool itself, the size cap of the mail folder and the removal of a mail's files when the application is away.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include "companions/mailserver/MailDelivery.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

namespace mailserver {
namespace {

namespace fs = std::filesystem;

plix::CDMailModel sampleRecord() {
    plix::CDMailModel record;
    record.id = "id_1";
    record.subject = "A \"quoted\" \\ subject with \"raw\":\"x\" inside";
    record.text = "text\n";
    record.attachments.push_back({"a.bin", "application/octet-stream", "/tmp/a.bin", "3"});
    record.raw = "ignored";
    return record;
}

// The message as the application reads it: the record inside "data", decoded.
plix::CDMailModel decodeMessage(const std::string& message) {
    nlohmann::json outer = nlohmann::json::parse(message);  // throws on an ill-formed text
    EXPECT_EQ(outer.at("type"), "mail");
    auto record = plix::CDMailModel::decode(outer.at("data").get<std::string>());
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error());
    return record ? *record : plix::CDMailModel{};
}

TEST(MailSocketMessage, CarriesTheRawTextEscapedTwiceAndIllFormedUtf8Replaced) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string raw, expected;
    };
    const std::string large = [] {
        std::string text;
        while (text.size() < 700000)
            text +=
                "Gr\xC3\xBC\xC3\x9F"
                "e \"\\\"\r\n\t\x01";
        return text;
    }();
    const Case cases[] = {
        {"", ""},
        {"Subject: hi\r\n\r\nbody \"quoted\" back\\slash\r\n", "Subject: hi\r\n\r\nbody \"quoted\" back\\slash\r\n"},
        {std::string("ctl \x01\x1f\x7f\b\f end", 14), std::string("ctl \x01\x1f\x7f\b\f end", 14)},
        {"\xF0\x9F\x93\xA7 mail \xE2\x82\xAC", "\xF0\x9F\x93\xA7 mail \xE2\x82\xAC"},
        {"latin1 \xFC ok", "latin1 " + replacement + " ok"},
        {"cut \xE2\x82", "cut " + replacement + replacement},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80",
         "overlong " + replacement + replacement + " surrogate " + replacement + replacement + replacement},
        {std::string("nul \0 byte", 10), std::string("nul \0 byte", 10)},
        {large, large},
    };
    const RecordText text = recordText(sampleRecord());
    for (const Case& c : cases) {
        std::string message;
        int pieces = 0;
        const std::size_t size = writeMailMessage(text, c.raw, [&](std::string_view piece) {
            ++pieces;
            message.append(piece);
            return true;
        });
        EXPECT_EQ(size, message.size());
        plix::CDMailModel decoded = decodeMessage(message);
        EXPECT_EQ(decoded.raw, c.expected) << c.raw.substr(0, 40);
        EXPECT_EQ(decoded.subject, sampleRecord().subject);
        ASSERT_EQ(decoded.attachments.size(), 1u);
        EXPECT_EQ(decoded.attachments[0].storedFilename, "/tmp/a.bin");
        if (&c == &cases[std::size(cases) - 1]) {
            EXPECT_GT(pieces, 4) << "a large mail is written in pieces";
        }
    }

    // A sink that fails is not called again.
    int calls = 0;
    writeMailMessage(text, large, [&](std::string_view) { return ++calls > 1000; });
    EXPECT_EQ(calls, 1);
}

// A message that fits a socket message stays in memory; a larger one goes to a file nobody can open by name, which
// becomes the mail's source without a copy.
TEST(MailSpool, KeepsASmallMessageInMemoryAndALargeOneInAnUnnamedFile) {
    struct Case {
        const char* name;
        int lines;
        bool inFile;
    };
    for (const Case& c : {Case{"small", 200, false}, Case{"large", 120000, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = plix::testing::makeTempDir("spool");
        Spool spool = Spool::create(folder);
        std::string expected;
        for (int i = 0; i < c.lines; ++i) {
            const std::string line = "line " + std::to_string(i) + "\r\n";
            ASSERT_TRUE(spool.append(line));
            expected += line;
        }
        EXPECT_EQ(expected.size() > plix::inlineMailLimit, c.inFile);
        EXPECT_TRUE(fs::is_empty(folder));
        auto contents = spool.contents();
        ASSERT_TRUE(contents) << contents.error();
        EXPECT_EQ(*contents, expected);
        EXPECT_EQ(spool.size(), expected.size());

        std::string error;
        const fs::path source = folder / "message.eml";
        ASSERT_TRUE(spool.keepAs(source, &error)) << error;
        EXPECT_EQ(plix::testing::readFile(source), expected);
        EXPECT_EQ(fs::status(source).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Linked, not copied: the spool's file is the source.
        if (c.inFile) {
            EXPECT_EQ(fs::hard_link_count(source), 1u);
        }
        EXPECT_FALSE(spool.keepAs(source, &error)) << "an existing file is never replaced";
        fs::remove_all(folder);
    }

    // Without its folder a large message cannot be kept.
    const fs::path gone = plix::testing::makeTempDir("spool-gone");
    fs::remove_all(gone);
    Spool spool = Spool::create(gone);
    EXPECT_TRUE(spool.append(std::string(1000, 'x')));
    EXPECT_FALSE(spool.append(std::string(plix::inlineMailLimit, 'x')));
}

TEST(MailFolder, CountsStoredFilesAndMessagesUnderWayAgainstItsCap) {
    const fs::path folder = plix::testing::makeTempDir("capped");
    fs::create_directories(folder / "id-one");
    plix::testing::writeFile((folder / "id-one" / "big.bin").string(), std::string(3 << 20, 'x'));
    MailFolder capped(folder, 4 << 20, std::chrono::milliseconds(0));
    EXPECT_FALSE(capped.admit());
    EXPECT_TRUE(capped.grow(512 << 10));
    EXPECT_FALSE(capped.grow(1 << 20)) << "3 MiB stored and 1.5 MiB arriving exceed 4 MiB";
    capped.shrink(1536 << 10);
    EXPECT_TRUE(capped.grow(1 << 20));
    capped.shrink(1 << 20);

    plix::testing::writeFile((folder / "id-one" / "more.bin").string(), std::string(1 << 20, 'y'));
    auto full = capped.admit();
    ASSERT_TRUE(full);
    EXPECT_NE(full->find(folder.string()), std::string::npos) << *full;
    EXPECT_NE(full->find("is full (4 MiB)"), std::string::npos) << *full;
    // The application deleted the mail: room again.
    fs::remove_all(folder / "id-one");
    EXPECT_FALSE(capped.admit());
    fs::remove_all(folder);
}

// Between walks the folder counts what its own mails stored, and a full verdict is always counted afresh.
TEST(MailFolder, BetweenWalksCountsTheFilesItsMailsStored) {
    const fs::path folder = plix::testing::makeTempDir("recount");
    MailFolder capped(folder, 4 << 20, std::chrono::hours(1));
    EXPECT_FALSE(capped.admit());
    // A delivered mail's files, as the server tells them.
    plix::testing::writeFile((folder / "mail.bin").string(), std::string(4 << 20, 'x'));
    capped.stored(4 << 20);
    EXPECT_TRUE(capped.admit()) << "full within the hour, without a walk";
    fs::remove(folder / "mail.bin");
    EXPECT_FALSE(capped.admit()) << "the fresh count of a full folder finds the room the application made";
    fs::remove_all(folder);
}

// Attachments named "1-x", "x" and "x" become three files: a numbered name another attachment holds is skipped.
TEST(MailAttachments, CollidingNamesNeverShareAFile) {
    const fs::path folder = plix::testing::makeTempDir("attachments");
    int counter = 0;
    std::vector<fs::path> paths;
    for (const char* name : {"1-x", "x", "x", "../x", "2-x"}) {
        paths.push_back(freeAttachmentPath(folder, name, counter));
        EXPECT_FALSE(fs::exists(paths.back())) << paths.back();
        std::ofstream(paths.back()) << name;
    }
    EXPECT_EQ(paths,
              (std::vector<fs::path>{folder / "1-x", folder / "x", folder / "2-x", folder / ".._x", folder / "3-2-x"}));
    EXPECT_EQ(plix::testing::readFile(folder / "1-x"), "1-x");
    EXPECT_EQ(plix::testing::readFile(folder / "x"), "x");
    EXPECT_EQ(plix::testing::readFile(folder / "2-x"), "x");
}

TEST(MailHandOver, AMailTheApplicationDidNotTakeLeavesNoAttachmentBehind) {
    const fs::path folder = plix::testing::makeTempDir("unsent");
    const std::string raw =
        "From: a@x.test\r\nTo: b@x.test\r\nSubject: files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"f.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    const int nobody = plix::testing::freeLoopbackPort(SOCK_STREAM);
    const HandOver result = handOver(raw, {"a@x.test", {"b@x.test"}}, folder, {nobody, "token"});
    EXPECT_EQ(result.outcome, Outcome::unreachable) << result.detail;
    EXPECT_NE(result.detail.find("127.0.0.1:" + std::to_string(nobody)), std::string::npos) << result.detail;
    EXPECT_TRUE(fs::is_empty(folder));
}

// The application's dumps socket as the wire shows it: the WebSocket handshake, then every frame the companion
// sends, by connection, each answered as the application answers a hand-over. It pushes `pushBytes` of its own
// to each new connection first, as the application pushes dumps to a page, and drops a connection at the frame
// after `answerLimit` answered ones, without answering it (-1: at the first, as an application ending once it
// committed the mail).
class FrameRecordingSocket {
public:
    struct Frame {
        bool fin;
        int opcode;
        std::string payload;
        bool answered;
    };
    std::size_t pushBytes = 0;
    int answerLimit = 0;  // 0: no limit, -1: none
    std::string answer = R"({"type":"taken"})";

    FrameRecordingSocket() : acceptor_(ioc_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FrameRecordingSocket() {
        stopping_ = true;
        // A connection the companion keeps open holds the serving thread in its read.
        if (const int active = active_.load(); active >= 0) ::shutdown(active, SHUT_RDWR);
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket poke(ioc_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    std::vector<std::vector<Frame>> connections() {
        std::lock_guard guard(mutex_);
        return connections_;
    }

private:
    void serve() {
        while (!stopping_) {
            boost::asio::ip::tcp::socket socket(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            // A companion that stops reading or writing fails the test instead of holding it.
            const timeval limit{5, 0};
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
            ws.accept(ec);
            if (ec) continue;
            std::size_t index;
            {
                std::lock_guard guard(mutex_);
                connections_.emplace_back();
                index = connections_.size() - 1;
            }
            ws.text(true);
            for (std::size_t pushed = 0; pushed < pushBytes; pushed += 64 << 10)
                ws.write(boost::asio::buffer(std::string(64 << 10, 'd')), ec);
            // The frames, read off the socket below the WebSocket layer (the client asked nothing after the
            // handshake, so nothing of them is buffered above it).
            auto& raw = ws.next_layer();
            auto read = [&](void* into, std::size_t size) {
                return boost::asio::read(raw, boost::asio::buffer(into, size), ec) == size;
            };
            active_ = raw.native_handle();
            for (int answered = 0;;) {
                unsigned char head[2];
                if (!read(head, 2)) break;
                std::uint64_t length = head[1] & 0x7f;
                if (length >= 126) {
                    unsigned char extended[8];
                    const std::size_t size = length == 126 ? 2 : 8;
                    if (!read(extended, size)) break;
                    length = 0;
                    for (std::size_t i = 0; i < size; ++i) length = (length << 8) | extended[i];
                }
                unsigned char mask[4] = {};
                if ((head[1] & 0x80) && !read(mask, 4)) break;
                std::string payload(length, '\0');
                if (length && !read(payload.data(), length)) break;
                for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ mask[i % 4]);
                const bool answers = answerLimit == 0 || answered < answerLimit;
                {
                    std::lock_guard guard(mutex_);
                    connections_[index].push_back({(head[0] & 0x80) != 0, head[0] & 0x0f, std::move(payload), answers});
                }
                if (!answers) break;
                ++answered;
                const unsigned char frame[2] = {0x81, static_cast<unsigned char>(answer.size())};
                boost::asio::write(raw, boost::asio::buffer(frame), ec);
                boost::asio::write(raw, boost::asio::buffer(answer), ec);
            }
            active_ = -1;
            raw.close(ec);
        }
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{-1};
    std::mutex mutex_;
    std::vector<std::vector<Frame>> connections_;
    std::thread thread_;
};

std::string smallMail(int n) {
    return "From: a@x.test\r\nTo: b@x.test\r\nSubject: Order " + std::to_string(n) + "\r\n\r\nShipped.\r\n";
}

// Each mail goes in one text frame, a whole socket message; a burst shares one connection while the application
// answers on it, and a mail the application did not answer goes again on a new one, nothing lost or reordered.
TEST(MailHandOver, EachMailGoesInOneFrameOverAConnectionKeptWhileItIsAnswered) {
    struct Case {
        const char* name;
        std::size_t pushBytes;
        int answerLimit;
        std::vector<std::vector<int>> connections;  // the mails each connection carried, in order
    };
    const Case cases[] = {
        {"kept for the burst", 0, 0, {{1, 2, 3}}},
        {"pushes before the answer passed over", 64 << 10, 0, {{1, 2, 3}}},
        {"dropped unanswered", 0, 1, {{1, 2}, {2, 3}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = plix::testing::makeTempDir("kept");
        FrameRecordingSocket socket;
        socket.pushBytes = c.pushBytes;
        socket.answerLimit = c.answerLimit;
        const Application application{socket.port(), "token"};
        for (int n = 1; n <= 3; ++n) {
            const HandOver result = handOver(smallMail(n), {"a@x.test", {"b@x.test"}}, folder, application);
            EXPECT_EQ(result.outcome, Outcome::delivered) << n << ": " << result.detail;
        }
        auto frameCount = [](const auto& all) {
            std::size_t count = 0;
            for (const auto& frames : all) count += frames.size();
            return count;
        };
        std::size_t expected = 0;
        for (const auto& mails : c.connections) expected += mails.size();
        for (int i = 0; i < 500 && frameCount(socket.connections()) < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto connections = socket.connections();
        ASSERT_EQ(connections.size(), c.connections.size());
        int answered = 0;
        for (std::size_t k = 0; k < connections.size(); ++k) {
            ASSERT_EQ(connections[k].size(), c.connections[k].size()) << "connection " << k;
            for (std::size_t f = 0; f < connections[k].size(); ++f) {
                const auto& frame = connections[k][f];
                EXPECT_TRUE(frame.fin) << "a mail came in more than one frame";
                EXPECT_EQ(frame.opcode, 1);
                EXPECT_EQ(decodeMessage(frame.payload).subject, "Order " + std::to_string(c.connections[k][f]));
                // A mail sent again on a new connection says so, for the application to store it once.
                EXPECT_EQ(nlohmann::json::parse(frame.payload).value("again", false),
                          k > 0 && c.connections[k][f] == c.connections[k - 1].back())
                    << "connection " << k << ", frame " << f;
                // Taken once each, in their order.
                if (frame.answered) {
                    EXPECT_EQ(c.connections[k][f], ++answered);
                }
            }
        }
        EXPECT_EQ(answered, 3);
        fs::remove_all(folder);
    }
}

// A large mail goes as its folder: the received file becomes its source, each attachment is decoded straight into
// a file of its own, none of them taking the name of the source or of a part.
TEST(MailHandOver, ALargeMailsSourceAndAttachmentsBecomeFilesOfItsFolder) {
    const fs::path folder = plix::testing::makeTempDir("large");
    FrameRecordingSocket socket;
    std::string bytes;
    for (int i = 0; i < (3 << 20) / 3; ++i) bytes += static_cast<char>(i * 7), bytes += 'a', bytes += 'Z';
    std::string base64;
    {
        static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
            const unsigned v =
                (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
            for (int k = 18; k >= 0; k -= 6) base64 += digits[(v >> k) & 63];
            if (base64.size() % 78 == 76) base64 += "\r\n";
        }
    }
    const std::string raw =
        "From: a@x.test\r\nTo: b@x.test\r\nSubject: large\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"body.html\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        base64 + "\r\n--b\r\nContent-Type: text/csv; name=\"message.eml\"\r\n\r\nx,y\r\n--b--\r\n";
    ASSERT_GT(raw.size(), plix::inlineMailLimit);
    Spool spool = Spool::create(folder);
    ASSERT_TRUE(spool.append(raw));
    const HandOver result = handOver(spool, {"a@x.test", {"b@x.test"}}, folder, {socket.port(), "token"});
    ASSERT_EQ(result.outcome, Outcome::delivered) << result.detail;

    for (int i = 0; i < 500 && socket.connections().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto connections = socket.connections();
    ASSERT_EQ(connections.size(), 1u);
    ASSERT_EQ(connections[0].size(), 1u);
    const nlohmann::json message = nlohmann::json::parse(connections[0][0].payload);
    ASSERT_EQ(message.at("type"), "mailFolder");
    const fs::path own = message.at("folder").get<std::string>();
    auto record = plix::CDMailModel::decode(message.at("data").get<std::string>());
    ASSERT_TRUE(record) << record.error();

    EXPECT_EQ(plix::testing::readFile(own / plix::mailfiles::source), raw);
    ASSERT_EQ(record->attachments.size(), 2u);
    const auto& binary = record->attachments[0];
    EXPECT_EQ(binary.filename, "body.html");
    EXPECT_EQ(fs::path(binary.storedFilename).parent_path(), own);
    EXPECT_NE(fs::path(binary.storedFilename).filename(), "body.html") << "the part's name stays free";
    EXPECT_EQ(binary.size, std::to_string(bytes.size()));
    EXPECT_TRUE(plix::testing::readFile(binary.storedFilename) == bytes) << "decoded across its pieces";
    EXPECT_EQ(fs::status(binary.storedFilename).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto& csv = record->attachments[1];
    EXPECT_NE(fs::path(csv.storedFilename).filename(), plix::mailfiles::source);
    EXPECT_EQ(plix::testing::readFile(csv.storedFilename), "x,y");
    EXPECT_EQ(result.storedBytes, raw.size() + bytes.size() + 3);
    fs::remove_all(folder);
}

// The application ends after it committed a mail but before its answer went: the sender hears 451 and tries again
// once it is back. The mail's files stay, and the retry goes with the first hand-over's id, marked as sent again,
// so that the application stores it once; the mail after it is a new one.
TEST(MailHandOver, AMailWhoseAnswerWasLostIsHandedOverAgainUnderItsFirstId) {
    std::string large = "From: a@x.test\r\nTo: b@x.test\r\nSubject: large\r\n\r\n";
    while (large.size() <= plix::inlineMailLimit) large += std::string(76, 'x') + "\r\n";
    const std::string withFile =
        "From: a@x.test\r\nTo: b@x.test\r\nSubject: files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=f.bin\r\n\r\nbytes\r\n--b--\r\n";
    for (const std::string& raw : {withFile, large}) {
        SCOPED_TRACE(raw.size() > plix::inlineMailLimit ? "large mail" : "mail with an attachment");
        const fs::path folder = plix::testing::makeTempDir("lost");
        const Envelope envelope{"a@x.test", {"b@x.test"}};
        auto handed = [](FrameRecordingSocket& socket) {
            for (int i = 0; i < 500 && socket.connections().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto connections = socket.connections();
            return connections.empty() || connections[0].empty() ? nlohmann::json()
                                                                 : nlohmann::json::parse(connections[0][0].payload);
        };
        auto idOf = [](const nlohmann::json& message) {
            if (!message.is_object()) return std::string();
            auto record = plix::CDMailModel::decode(message.at("data").get<std::string>());
            return record ? record->id : std::string();
        };
        std::string first;
        {
            FrameRecordingSocket ending;
            ending.answerLimit = -1;
            const HandOver lost = handOver(raw, envelope, folder, {ending.port(), "token"});
            EXPECT_EQ(lost.outcome, Outcome::unreachable) << lost.detail;
            EXPECT_TRUE(lost.answerLost);
            const nlohmann::json message = handed(ending);
            first = idOf(message);
            ASSERT_FALSE(first.empty());
            EXPECT_FALSE(message.value("again", false));
        }
        const fs::path own = folder / first.substr(3);
        EXPECT_TRUE(fs::is_directory(own)) << "a stored record may name its files";
        {
            FrameRecordingSocket restarted;
            const HandOver retried = handOver(raw, envelope, folder, {restarted.port(), "token"});
            EXPECT_EQ(retried.outcome, Outcome::delivered) << retried.detail;
            const nlohmann::json message = handed(restarted);
            EXPECT_EQ(idOf(message), first);
            EXPECT_TRUE(message.value("again", false));
            auto record = plix::CDMailModel::decode(message.at("data").get<std::string>());
            ASSERT_TRUE(record) << record.error();
            for (const auto& attachment : record->attachments) {
                EXPECT_EQ(fs::path(attachment.storedFilename).parent_path(), own);
                EXPECT_EQ(plix::testing::readFile(attachment.storedFilename), "bytes");
            }
            if (message.at("type") == "mailFolder") {
                EXPECT_EQ(message.at("folder"), own.string());
                EXPECT_TRUE(plix::testing::readFile(own / plix::mailfiles::source) == raw);
            }
            EXPECT_TRUE(fs::is_empty(folder / ".unanswered"));
        }
        FrameRecordingSocket later;
        EXPECT_EQ(handOver(raw, envelope, folder, {later.port(), "token"}).outcome, Outcome::delivered);
        const nlohmann::json message = handed(later);
        EXPECT_NE(idOf(message), first) << "once answered, the same mail again is a new one";
        EXPECT_FALSE(message.value("again", false));
        fs::remove_all(folder);
    }
}

// A note of a lost answer waits a day for the sender's retry: an older one goes, and one whose mail's folder the user
// deleted goes at once, at the next mail. The retry that comes later is a new mail, and the first one's files stay.
TEST(MailHandOver, ANoteOfALostAnswerExpiresAndTheMailItNamesStays) {
    std::string large = "From: a@x.test\r\nTo: b@x.test\r\nSubject: large\r\n\r\n";
    while (large.size() <= plix::inlineMailLimit) large += std::string(76, 'x') + "\r\n";
    const std::string withFile =
        "From: a@x.test\r\nTo: b@x.test\r\nSubject: files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=f.bin\r\n\r\nbytes\r\n--b--\r\n";
    const Envelope envelope{"a@x.test", {"b@x.test"}};
    const std::string other = "From: c@x.test\r\nTo: b@x.test\r\nSubject: other\r\n\r\nhello\r\n";
    auto notes = [](const fs::path& folder) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder / ".unanswered")) found.push_back(entry.path());
        return found;
    };
    const struct Case {
        const char* name;
        const std::string& raw;
        bool aged, folderDeleted, noteStays;
    } cases[] = {
        {"an old note of a mail with an attachment", withFile, true, false, false},
        {"an old note of a large mail", large, true, false, false},
        {"a fresh note", withFile, false, false, true},
        {"a large mail whose folder the user deleted", large, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = plix::testing::makeTempDir("expired");
        {
            FrameRecordingSocket ending;
            ending.answerLimit = -1;
            ASSERT_TRUE(handOver(c.raw, envelope, folder, {ending.port(), "token"}).answerLost);
        }
        ASSERT_EQ(notes(folder).size(), 1u);
        const fs::path note = notes(folder).front();
        const std::string key = note.filename().string().substr(note.filename().string().find('-') + 1);
        ASSERT_TRUE(fs::is_directory(folder / key));
        auto files = [&] {
            std::map<std::string, std::string> held;
            for (const auto& entry : fs::directory_iterator(folder / key))
                held[entry.path().filename().string()] = plix::testing::readFile(entry.path());
            return held;
        };
        const auto kept = files();
        ASSERT_FALSE(kept.empty());
        if (c.aged) fs::last_write_time(note, fs::file_time_type::clock::now() - std::chrono::hours(25));
        if (c.folderDeleted) fs::remove_all(folder / key);
        // Another mail passes by: the notes are looked at, and only the expired one goes.
        {
            FrameRecordingSocket socket;
            EXPECT_EQ(handOver(other, envelope, folder, {socket.port(), "token"}).outcome, Outcome::delivered);
        }
        EXPECT_EQ(fs::exists(note), c.noteStays);
        EXPECT_EQ(fs::is_directory(folder / key), !c.folderDeleted) << "the mail's own files stay";
        if (!c.folderDeleted) {
            EXPECT_EQ(files(), kept);
        }
        FrameRecordingSocket retry;
        EXPECT_EQ(handOver(c.raw, envelope, folder, {retry.port(), "token"}).outcome, Outcome::delivered);
        for (int i = 0; i < 500 && retry.connections().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(retry.connections().empty() || retry.connections()[0].empty());
        const nlohmann::json message = nlohmann::json::parse(retry.connections()[0][0].payload);
        EXPECT_EQ(message.value("again", false), c.noteStays) << "a retry after its note is a new mail";
        EXPECT_TRUE(notes(folder).empty());
        if (!c.folderDeleted) {
            EXPECT_TRUE(fs::is_directory(folder / key));
        }
        fs::remove_all(folder);
    }
}

// A mail the application answers as not stored is not delivered: its files go, and the link stays for the next.
TEST(MailHandOver, AMailTheApplicationCouldNotStoreIsNotDelivered) {
    const fs::path folder = plix::testing::makeTempDir("refused");
    FrameRecordingSocket socket;
    socket.answer = std::string(plix::mailNotStoredAnswer);
    const std::string raw =
        "From: a@x.test\r\nTo: b@x.test\r\nSubject: files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=f.bin\r\n\r\nbytes\r\n--b--\r\n";
    for (int n = 0; n < 2; ++n) {
        const HandOver result = handOver(raw, {"a@x.test", {"b@x.test"}}, folder, {socket.port(), "token"});
        EXPECT_EQ(result.outcome, Outcome::storageFailed) << result.detail;
        EXPECT_TRUE(fs::is_empty(folder));
    }
    EXPECT_EQ(socket.connections().size(), 1u);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace mailserver
