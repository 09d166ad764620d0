// The output holder of a leaving helper, run from the helper's executable: it keeps reading a service's pipe
// (the writer neither blocks nor loses its reader), and hands the pipe and what it read to a root client; a
// holder that is not root's is not believed.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "helper/ServiceHandover.h"
#include "helper/tests/HelperFixture.h"

using namespace plix::helper;
using namespace plix::helper::testing;

namespace {

class OutputHolder : public HelperProcessFixture {
protected:
    void TearDown() override {
        for (int fd : descriptors) ::close(fd);
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        HelperProcessFixture::TearDown();
    }
    int keep(int fd) {
        descriptors.push_back(fd);
        return fd;
    }
    // Writes all of it within 10 s, or fails: a pipe nobody reads is full after 64 KiB.
    static bool writeAll(int fd, const QByteArray& bytes) {
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        for (qsizetype written = 0; written < bytes.size();) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, 10000) != 1) return false;
            const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return false;
            written += n;
        }
        return true;
    }

    std::vector<int> descriptors;
    pid_t holder = -1;
};

}  // namespace

TEST_F(OutputHolder, KeepsReadingAServicesPipeAndHandsItWithWhatItReadToRoot) {
    publishSocket();
    const QString socket = publicFolder + "/handover.sock";
    int service[2];
    ASSERT_EQ(::pipe2(service, O_CLOEXEC), 0);
    keep(service[1]);
    ASSERT_TRUE(writeAll(service[1], "before the handover\n"));
    const QByteArray state =
        QJsonDocument(QJsonObject{{"services", QJsonArray{QJsonObject{{"name", "Nginx"},
                                                                      {"pid", 4321},
                                                                      {"output", service[0]},
                                                                      {"error", -1},
                                                                      {"log", "from the first helper\n"}}}}})
            .toJson();
    const int stateFd = int(::syscall(SYS_memfd_create, "state", MFD_CLOEXEC));
    ASSERT_EQ(::write(stateFd, state.constData(), size_t(state.size())), state.size());
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);

    const QByteArray binary = helperBinary().toLocal8Bit(), command = kHoldOutputCommand.toUtf8(),
                     path = socket.toLocal8Bit(), stateText = QByteArray::number(stateFd),
                     readyText = QByteArray::number(ready[1]);
    char* argv[] = {const_cast<char*>(binary.constData()),    const_cast<char*>(command.constData()),
                    const_cast<char*>(path.constData()),      const_cast<char*>(stateText.constData()),
                    const_cast<char*>(readyText.constData()), nullptr};
    char environmentPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {environmentPath, nullptr};
    holder = ::fork();
    if (holder == 0) {
        for (int fd : {service[0], stateFd, ready[1]}) ::fcntl(fd, F_SETFD, 0);
        ::execve(binary.constData(), argv, envp);
        ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    ::close(service[0]);
    ::close(stateFd);
    ::close(ready[1]);
    pollfd listening{ready[0], POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(::poll(&listening, 1, 20000), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    // Far more than a pipe holds: the holder reads it, so the writer goes on.
    const QByteArray burst = QByteArray("held line\n").repeated(30000);
    ASSERT_TRUE(writeAll(service[1], burst));

    const std::vector<HandedOverService> received = receiveHandedOverServices(socket);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "Nginx");
    EXPECT_EQ(received[0].pid, 4321);
    EXPECT_EQ(received[0].error, -1);
    ASSERT_GE(received[0].output, 0);
    keep(received[0].output);
    EXPECT_EQ(::fcntl(received[0].output, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Nothing was lost on the way: the log, then the pipe's text in order; what follows comes through the pipe.
    EXPECT_EQ(received[0].log, QString("from the first helper\nbefore the handover\n") + QString::fromLatin1(burst));
    ASSERT_TRUE(writeAll(service[1], "after the handover\n"));
    pollfd after{received[0].output, POLLIN, 0};
    ASSERT_EQ(::poll(&after, 1, 10000), 1);
    char text[64] = {};
    EXPECT_EQ(QByteArray(text, int(::read(received[0].output, text, sizeof(text)))), "after the handover\n");

    // Its work done, the holder ends and leaves no socket behind.
    int status = -1;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    holder = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_TRUE(receiveHandedOverServices(socket).empty());
}

TEST_F(OutputHolder, AHolderThatIsNotRootsIsNotBelieved) {
    publishSocket();
    ASSERT_EQ(::chmod(publicFolder.toLocal8Bit().constData(), 0777), 0);
    const QString socket = publicFolder + "/handover.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.toLocal8Bit().constData());
    int ready[2], bait[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(bait, O_CLOEXEC), 0);
    keep(bait[0]);
    keep(bait[1]);
    // A state as the helper's holder would send it: believed, it would hand a stranger's pipe to a root service.
    const QByteArray state =
        QJsonDocument(
            QJsonObject{{"services",
                         QJsonArray{QJsonObject{
                             {"name", "Nginx"}, {"pid", 4321}, {"output", 1}, {"error", -1}, {"log", "forged\n"}}}}})
            .toJson();
    holder = ::fork();
    if (holder == 0) {
        // Raw calls only: a forked child of a threaded process. Another account offers a pipe of its own.
        const uid_t stranger = 65534;
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, stranger, stranger, stranger) != 0 ||
            ::syscall(SYS_setresuid, stranger, stranger, stranger) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::chmod(address.sun_path, 0666) != 0 || ::listen(fd, 1) != 0)
            ::_exit(2);
        (void)!::write(ready[1], "1", 1);
        const int connection = ::accept(fd, nullptr, nullptr);
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        char payload = 1;
        iovec part{&payload, 1};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(2 * sizeof(int));
        const int stateFd = int(::syscall(SYS_memfd_create, "state", 0));
        if (stateFd < 0 || ::write(stateFd, state.constData(), size_t(state.size())) != state.size()) ::_exit(3);
        const int offered[2] = {stateFd, bait[0]};
        std::memcpy(CMSG_DATA(header), offered, sizeof(offered));
        (void)::sendmsg(connection, &message, MSG_NOSIGNAL);
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    ::close(ready[1]);
    pollfd listening{ready[0], POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(::poll(&listening, 1, 20000), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_TRUE(receiveHandedOverServices(socket).empty());
}
