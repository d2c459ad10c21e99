// CREATE, DROP and ALTER USER and RELOAD USER CONFIG.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

#include "zdr/files/whole_file.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/analysis/step_context.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/executors/user_statements.hpp"
#include "zdr/query/user_operations.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace {

// The security file as the statement holds it between reserving it and
// writing it: closed on every path, removed when this statement made it
// and the user was not created.
class reserved_security_file {
public:
    reserved_security_file(const std::string& path) : path_{path} {}
    reserved_security_file(const reserved_security_file&) = delete;
    reserved_security_file& operator=(const reserved_security_file&) = delete;
    ~reserved_security_file()
    {
        if (fd_ >= 0) ::close(fd_);
        if (remove_) ::unlink(path_.c_str());
    }

    [[nodiscard]] std::error_code open()
    {
        std::error_code error;
        bool created = false;
        fd_ = open_whole_file(path_, created, error);
        remove_ = created;
        return error;
    }
    [[nodiscard]] std::error_code write(std::string_view text)
    {
        std::error_code written = write_whole_descriptor(fd_, path_, text);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && !written) written = {errno, std::generic_category()};
        return written;
    }
    // The user exists: the file is the only place its secret key can go,
    // and stays even when its write failed.
    void keep() noexcept { remove_ = false; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool remove_ = false;
};

// The cluster's user operations, or null with the statement refused as
// not supported by this port.
template <typename Prepared>
user_cluster_operations* user_port(const user_statement_frame<Prepared>& frame, std::string_view statement)
{
    user_cluster_operations* users = frame.host.cluster.users();
    if (users == nullptr) (void)refuse_not_supported_yet(frame.result->messages, statement);
    return users;
}

} // namespace

zdr_error_t execute_create_user(const user_statement_frame<prepared_create_user>& frame)
{
    const prepared_create_user& p = *frame.prepared;
    user_cluster_operations* users = user_port(frame, "CREATE USER");
    if (users == nullptr) return zdr_e_not_implemented;
    if (p.user_name.empty() || p.security_file.empty()) return zdr_e_invalid_argument;

    // The file first: a user whose secret key cannot be stored is never
    // created.
    reserved_security_file file{p.security_file};
    if (const std::error_code e = file.open()) {
        frame.result->messages.push_back(fmt::format("Could not create the user security file '{}'.", p.security_file));
        return to_api_error(e, boost::system::generic_category(), zdr_e_origin_system_local);
    }
    client::credentials_document credentials;
    const zdr_error_t created =
        users->create_user(p.user_name, p.uid, p.super_user, p.disabled, p.privileges, credentials);
    if (is_failure(created)) return created;
    file.keep();
    const std::error_code written = file.write(credentials.text());
    credentials.wipe();
    if (written) {
        frame.result->messages.push_back(fmt::format(
            "User '{}' was created, but its security file '{}' could not be written.", p.user_name, p.security_file));
        return to_api_error(written, boost::system::generic_category(), zdr_e_origin_system_local);
    }
    return zdr_e_ok;
}

zdr_error_t execute_drop_user(const user_statement_frame<prepared_user_names>& frame)
{
    user_cluster_operations* users = user_port(frame, "DROP USER");
    if (users == nullptr) return zdr_e_not_implemented;
    if (frame.prepared->names.empty()) return zdr_e_invalid_argument;
    return users->drop_users(frame.prepared->names);
}

zdr_error_t execute_alter_user(const user_statement_frame<prepared_alter_user>& frame)
{
    const prepared_alter_user& p = *frame.prepared;
    user_cluster_operations* users = user_port(frame, "ALTER USER");
    if (users == nullptr) return zdr_e_not_implemented;
    if (p.names.empty()) return zdr_e_invalid_argument;
    return users->alter_users(p.names, p.command, p.privileges, p.super_user, p.disabled);
}

zdr_error_t execute_reload_user_config(const user_statement_frame<prepared_reload_user_config>& frame)
{
    const std::string& path = frame.prepared->file_name;
    user_cluster_operations* users = user_port(frame, "RELOAD USER CONFIG");
    if (users == nullptr) return zdr_e_not_implemented;
    if (path.empty()) return users->reload_user_config();

    // The file may hold credentials: only its name is ever logged.
    log::detail::log_message(log::level::info, "reloading the user configuration from {}", path);
    auto refuse = [&frame, &path](std::string_view why) {
        frame.result->messages.push_back(fmt::format("Cannot read the user configuration file '{}': {}.", path, why));
        return zdr_e_invalid_argument;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse("it cannot be opened");
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } closing{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("it is not a regular file");
    if (st.st_size == 0) return refuse("it is empty");
    if (static_cast<std::uint64_t>(st.st_size) > max_user_config_size)
        return refuse(fmt::format("it is larger than {} bytes", max_user_config_size));

    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A file that shrank while it was read: what it held is not known.
    if (done != content.size()) {
        sodium_memzero(content.data(), content.size());
        return refuse("it changed while it was read");
    }
    return users->load_user_config(std::move(content));
}

} // namespace zdr::query
