#include "OrvoHelper/HelperProgram.hpp"

#include "OrvoCore/Helper/HelperService.hpp"
#include "OrvoHelper/ClientPolicy.hpp"
#include "OrvoHelper/HelperListener.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace orvo::HelperProgram {

namespace {

void writeLine(int fd, std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string ownerName(uid_t owner) { return owner == 0 ? std::string("root") : "user " + std::to_string(owner); }

// Makes `folder` with `mode` when missing and checks it as checkDataFolder says.
void checkFolder(const std::filesystem::path& folder, mode_t mode, uid_t owner) {
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        throw UserError("can't make " + folder.string() + ": " + std::strerror(errno));
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) != 0)
        throw UserError("can't read " + folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(facts.st_mode)) throw UserError(folder.string() + " is not a folder");
    if (facts.st_uid != owner) throw UserError(folder.string() + " is not owned by " + ownerName(owner));
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw UserError(folder.string() + " is writable by group or others");
}

constexpr auto expiryInterval = std::chrono::hours(1);

} // namespace

void checkDataFolder(const std::filesystem::path& root, uid_t owner) {
    const std::filesystem::path holding = root / HelperLayout::live().holdingFolder;
    checkFolder(holding.parent_path(), 0755, owner);
    checkFolder(holding, 0700, owner);
    // Held items are no one else's to look at.
    if (::chmod(holding.c_str(), 0700) != 0)
        throw UserError("can't close " + holding.string() + " to others: " + std::strerror(errno));
}

int run(const Settings& settings) {
    if (settings.realUserID() != 0) {
        writeLine(settings.errorOutput, std::string(notRoot));
        return 1;
    }
    // Stands where the own code signature's team is checked elsewhere: the
    // policy is what limits the helper to the application's user.
    ClientPolicy policy;
    try {
        policy = ClientPolicy::load(settings.policy, settings.policyOwner);
    } catch (const ClientPolicy::Refused& refused) {
        writeLine(settings.errorOutput, "OrvoHelper refuses to start: " + std::string(refused.what()));
        return 1;
    }
    try {
        checkDataFolder(settings.root, settings.policyOwner);
    } catch (const UserError& refused) {
        writeLine(settings.errorOutput, "OrvoHelper refuses to start: " + std::string(refused.what()));
        return 1;
    }
    HelperService service(settings.root);
    platform::Descriptor listener;
    try {
        listener = HelperListener::listen(settings.socket, settings.policyOwner);
    } catch (const UserError& error) {
        writeLine(settings.errorOutput, "OrvoHelper can't serve: " + std::string(error.what()));
        return 1;
    }
    // Held items go for good after their time whether or not anyone asks.
    std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
    std::thread expiry([&] {
        std::unique_lock lock(mutex);
        do {
            lock.unlock();
            service.expireHolding();
            lock.lock();
        } while (!stopping.wait_for(lock, expiryInterval, [&] { return stop; }));
    });
    HelperListener::acceptLoop(listener.get(), service, policy);
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    stopping.notify_all();
    expiry.join();
    return 0;
}

} // namespace orvo::HelperProgram
