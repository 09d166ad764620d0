#pragma once
// The mail-server companion as the sendmail program of PHP's mail(): the message on standard input goes to the
// running Plix application as a mail received over SMTP would.
//   mailserver --sendmail --attachmentStorage="<base>/Log/mail/" [-t] [-i] [-f sender] [recipient...]
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mailserver {

struct SendmailOptions {
    std::filesystem::path attachments;
    std::uintmax_t storageLimit = std::uintmax_t(2) << 30;
    std::vector<std::string> arguments;  // the sendmail flags and recipients
};

// The exit status, as sendmail's callers read it (0 delivered, 75 try again later, 65 bad input, …).
int runSendmail(const SendmailOptions& options);

}  // namespace mailserver
