/*
 * Searches a directory tree for every path, direct or through a symbolic link, that leads to a
 * given character device. Each directory is read to its end before those below it, so nearer names
 * come first, and the search stops adding at MAX_ALIASES.
 */
#include "platform/linux/serial/device_aliases.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace linegate::linux_platform {
namespace {

void walk(dev_t device, const std::string& directory, int depth, std::vector<std::string>& found) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> below;
    while (dirent* entry = readdir(listing)) {
        if (found.size() >= MAX_ALIASES) {
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const std::string path = directory + "/" + entry->d_name;
        struct stat info {};
        // lstat does not follow links, so a link to a directory is never descended into and cannot
        // lead the walk round in circles.
        if (lstat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            below.push_back(path);
            continue;
        }
        // For a link, stat replaces `info` with its target's data; a dangling link is skipped.
        if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISCHR(info.st_mode) && info.st_rdev == device) {
            found.push_back(path);
        }
    }
    // Closed before descending, so only one directory is open at a time, however deep the walk
    // goes.
    closedir(listing);
    // A depth of 0 searches the root directory alone.
    if (depth > 0) {
        for (const std::string& path : below) {
            walk(device, path, depth - 1, found);
        }
    }
}

}  // namespace

std::vector<std::string> device_aliases(dev_t device, const std::string& root, int depth) {
    std::vector<std::string> found;
    walk(device, root, depth, found);
    return found;
}

}  // namespace linegate::linux_platform
