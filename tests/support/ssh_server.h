#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace ovelund::testing {

// A throwaway OpenSSH server on 127.0.0.1, run as the test's own user with a
// configuration, a host key and one authorized client key made for it in a
// directory of its own, on ports picked at run time. Each port is a host of
// its own for the client: hostNames()[i] in clientConfig() logs in as the
// test's user with the client key, checking the host key. Only that key is
// let in (PermitRootLogin prohibit-password when the test runs as root). The
// destructor stops the server and removes the directory, keys and all.
//
//   if (!findSshd()) GTEST_SKIP() << "sshd is not installed: apt-get install openssh-server";
//   auto server = SshServer::start(2);
//   ASSERT_TRUE(server) << server.error().text();
//   // ssh -F server->clientConfig() host-1 true
class SshServer {
public:
    static Result<SshServer> start(std::size_t hosts);

    SshServer(SshServer&&) noexcept = default;
    SshServer& operator=(SshServer&&) = delete;
    ~SshServer();

    std::filesystem::path clientConfig() const { return directory_->path() / "ssh_config"; }
    // "host-1", "host-2", ...
    std::vector<std::string> hostNames() const;

private:
    SshServer(std::unique_ptr<TempDir> directory, std::vector<ReservedPort> ports,
              std::unique_ptr<ChildProcess> process)
        : directory_(std::move(directory)), ports_(std::move(ports)), process_(std::move(process))
    {
    }

    // The process stops before its ports and its directory go.
    std::unique_ptr<TempDir> directory_;
    std::vector<ReservedPort> ports_;
    std::unique_ptr<ChildProcess> process_;
};

// Debian's /usr/sbin/sshd, if it is there.
std::optional<std::string> findSshd();

}  // namespace ovelund::testing
