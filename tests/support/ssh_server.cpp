#include "support/ssh_server.h"

#include <csignal>
#include <exception>
#include <system_error>
#include <utility>

#include <pwd.h>
#include <unistd.h>

#include "support/server_start.h"

namespace ovelund::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view sshdPath = "/usr/sbin/sshd";
// The one name the client knows the host key by, whatever the port.
constexpr std::string_view hostKeyAlias = "ovelund-test-sshd";

Result<std::string> userName()
{
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr) return fail("the test's user has no name");
    return std::string(user->pw_name);
}

// A new key pair without a passphrase; gives the public key's line.
Result<std::string> makeKey(const fs::path& path)
{
    const auto keygen = findOnPath("ssh-keygen");
    if (!keygen) return fail("ssh-keygen is not installed");
    ChildProcess child(*keygen, {"-q", "-t", "ed25519", "-N", "", "-C", "ovelund-test", "-f", path.string()},
                       path.parent_path());
    const auto outcome = child.wait(20s);
    if (outcome.exitStatus != 0) return fail("ssh-keygen failed: " + outcome.standardError);
    std::string line = readFile(path.string() + ".pub");
    while (line.ends_with('\n')) line.pop_back();
    return line;
}

std::string serverConfig(const fs::path& directory, const std::string& user)
{
    return "ListenAddress 127.0.0.1\n"
           "HostKey " + (directory / "host_key").string() + "\n"
           "AuthorizedKeysFile " + (directory / "authorized_keys").string() + "\n"
           "PidFile none\n"
           "StrictModes no\n"
           "UsePAM no\n"
           // The authorized keys file is the test's own and holds its key alone.
           "PermitRootLogin prohibit-password\n"
           "AuthenticationMethods publickey\n"
           "PasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\n"
           "AllowUsers " + user + "\n"
           // GNU parallel opens several sessions to a host at once.
           "MaxStartups 100\n"
           "MaxSessions 100\n";
}

std::string clientConfigText(const fs::path& directory, const std::string& user, const std::vector<ReservedPort>& ports)
{
    std::string config;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        config += "Host host-" + std::to_string(i + 1) + "\n  HostName 127.0.0.1\n  Port " +
                  std::to_string(ports[i].number()) + "\n";
    }
    config += "Host *\n"
              "  User " + user + "\n"
              "  IdentityFile " + (directory / "client_key").string() + "\n"
              "  IdentitiesOnly yes\n"
              "  UserKnownHostsFile " + (directory / "known_hosts").string() + "\n"
              "  GlobalKnownHostsFile /dev/null\n"
              "  HostKeyAlias " + std::string(hostKeyAlias) + "\n"
              "  StrictHostKeyChecking yes\n"
              "  BatchMode yes\n";
    return config;
}

// As root, sshd wants its privilege separation directory, which the system's
// service makes as it starts; a machine where that never ran has none.
Status ensurePrivilegeSeparationDirectory()
{
    if (::geteuid() != 0) return {};
    std::error_code failed;
    fs::create_directories("/run/sshd", failed);
    if (failed) return fail("can't make /run/sshd: " + failed.message());
    return {};
}

bool listensOnEveryPort(ChildProcess& process, const std::vector<ReservedPort>& ports)
{
    for (const ReservedPort& port : ports) {
        const std::string line = "Server listening on 127.0.0.1 port " + std::to_string(port.number()) + ".";
        if (!process.waitForStandardError(line, serverStartLimit)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> findSshd()
{
    if (::access(std::string(sshdPath).c_str(), X_OK) != 0) return std::nullopt;
    return std::string(sshdPath);
}

std::vector<std::string> SshServer::hostNames() const
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ports_.size(); ++i) names.push_back("host-" + std::to_string(i + 1));
    return names;
}

Result<SshServer> SshServer::start(std::size_t hosts)
{
    try {
        const auto sshd = findSshd();
        if (!sshd) return fail("sshd is not installed");
        // util-linux's: the parent's death signal survives the exec of sshd,
        // so a crashed test leaves no server behind.
        const auto setpriv = findOnPath("setpriv");
        if (!setpriv) return fail("setpriv is not installed (not found on PATH)");
        if (auto made = ensurePrivilegeSeparationDirectory(); !made) return std::unexpected(made.error());
        auto user = userName();
        if (!user) return std::unexpected(user.error());

        auto directory = std::make_unique<TempDir>();
        const fs::path& path = directory->path();
        auto hostKey = makeKey(path / "host_key");
        if (!hostKey) return std::unexpected(hostKey.error());
        auto clientKey = makeKey(path / "client_key");
        if (!clientKey) return std::unexpected(clientKey.error());
        directory->write("known_hosts", std::string(hostKeyAlias) + " " + *hostKey + "\n");
        directory->write("authorized_keys", "from=\"127.0.0.1\",restrict " + *clientKey + "\n");
        const auto config = directory->write("sshd_config", serverConfig(path, *user));

        for (int attempt = 0; attempt < serverStartAttempts; ++attempt) {
            std::vector<ReservedPort> ports;
            std::vector<std::string> arguments{"--pdeathsig", "KILL", "--", *sshd, "-D", "-e", "-f", config.string()};
            for (std::size_t i = 0; i < hosts; ++i) {
                auto port = reserveFreePort(false);
                if (!port) return fail("pick a port for sshd", port.error());
                arguments.push_back("-p");
                arguments.push_back(std::to_string(port->number()));
                ports.push_back(std::move(*port));
            }
            auto process = std::make_unique<ChildProcess>(*setpriv, arguments, path);
            if (listensOnEveryPort(*process, ports)) {
                directory->write("ssh_config", clientConfigText(path, *user, ports));
                return SshServer(std::move(directory), std::move(ports), std::move(process));
            }
            const auto outcome = process->wait(serverStopLimit);
            if (outcome.standardError.find("Address already in use") == std::string::npos) {
                return fail("sshd did not start: " + outcome.standardError);
            }
        }
        return fail("sshd found every port it was given taken, " + std::to_string(serverStartAttempts) + " times");
    } catch (const std::exception& error) {
        return fail(std::string("sshd could not be started: ") + error.what());
    }
}

SshServer::~SshServer()
{
    if (!process_) return;  // moved from
    process_->sendSignal(SIGTERM);
    process_->wait(serverStopLimit);  // SIGKILL after the limit
}

}  // namespace ovelund::testing
