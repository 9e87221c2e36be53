/*
 * Finds the process's memory control group in /proc/self/cgroup, then scans /proc/self/mountinfo
 * for each mount of that hierarchy. For each such mount it reads the limit file of the group and
 * of every ancestor below the mount point. ReadLimit turns a missing, unparsable or unlimited
 * value into 0, and Lowest keeps the smallest nonzero limit across all of them, so 0 remains only
 * when nothing set a limit. Every path read is prefixed with root.
 */
#include "Core/CgroupMemory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace Olvren
{
    namespace
    {
        struct Group
        {
            bool version2 = false;
            std::string path; // inside the hierarchy
        };

        // Unlike bare getline, a trailing separator yields a final empty part: "a," gives {"a",
        // ""}, while an empty line gives no parts.
        std::vector<std::string> Split(const std::string& line, char separator)
        {
            std::vector<std::string> parts;
            std::string part;
            std::istringstream in(line);
            while (std::getline(in, part, separator))
                parts.push_back(part);
            if (!line.empty() && line.back() == separator)
                parts.emplace_back();
            return parts;
        }

        // mountinfo writes blanks and the like as \\ooo.
        std::string Unescape(const std::string& s)
        {
            std::string out;
            for (size_t i = 0; i < s.size(); i++)
            {
                const auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
                // Only a backslash followed by three octal digits is decoded, so \040 gives 4 * 8
                // = 32, a blank; anything else is copied as is.
                if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3))
                {
                    out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
                    i += 3;
                }
                else
                    out.push_back(s[i]);
            }
            return out;
        }

        // The limit a file states; 0 for none ("max", or v1's "unlimited", a number near 2^63).
        uint64_t ReadLimit(const std::string& file)
        {
            std::ifstream in(file);
            std::string text;
            if (!(in >> text))
                return 0;
            uint64_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || value >= (uint64_t(1) << 62))
                return 0;
            return value;
        }

        // 0 means no limit, so it never wins: Lowest(0, 5) is 5 and Lowest(3, 5) is 3.
        uint64_t Lowest(uint64_t a, uint64_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }
    }

    uint64_t CgroupMemoryLimit(const std::string& root)
    {
        Group v1, v2;
        bool haveV1 = false, haveV2 = false;
        {
            std::ifstream in(root + "/proc/self/cgroup");
            for (std::string line; std::getline(in, line);)
            {
                // Lines have the form id:controllers:path, and lines with fewer than two colons
                // are skipped.
                const size_t first = line.find(':');
                const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
                if (second == std::string::npos)
                    continue;
                const std::string id = line.substr(0, first);
                const std::string controllers = line.substr(first + 1, second - first - 1);
                const std::string path = line.substr(second + 1);
                // The v2 entry has id 0 and an empty controller list, while a v1 hierarchy counts
                // only if memory is among its comma-separated controllers. A later matching line
                // replaces an earlier one.
                if (id == "0" && controllers.empty())
                {
                    v2 = {true, path};
                    haveV2 = true;
                }
                for (const std::string& c : Split(controllers, ','))
                {
                    if (c == "memory")
                    {
                        v1 = {false, path};
                        haveV1 = true;
                    }
                }
            }
        }
        if (!haveV1 && !haveV2)
            return 0;

        uint64_t limit = 0;
        std::ifstream in(root + "/proc/self/mountinfo");
        for (std::string line; std::getline(in, line);)
        {
            // Fields before " - " are mount id, parent id, device, root and mount point; after it
            // come the filesystem type, source and super options.
            const size_t dash = line.find(" - ");
            if (dash == std::string::npos)
                continue;
            const std::vector<std::string> before = Split(line.substr(0, dash), ' ');
            const std::vector<std::string> after = Split(line.substr(dash + 3), ' ');
            if (before.size() < 5 || after.size() < 3)
                continue;
            const Group* group = nullptr;
            if (after[0] == "cgroup2" && haveV2)
                group = &v2;
            else if (after[0] == "cgroup" && haveV1)
            {
                // A v1 mount belongs to the memory hierarchy when any of its super options is
                // memory.
                for (const std::string& option : Split(after[2], ','))
                    group = option == "memory" ? &v1 : group;
            }
            if (!group)
                continue;
            const std::string mountRoot = Unescape(before[3]);
            const std::string mountPoint = Unescape(before[4]);
            // The group's path below this mount's own root.
            std::string below = group->path;
            if (mountRoot != "/")
            {
                // The group must lie at or below the mount root on a path boundary. With root /a,
                // group /a/b gives /b and group /a gives empty, while /ab is skipped.
                if (below.compare(0, mountRoot.size(), mountRoot) != 0 || (below.size() > mountRoot.size() && below[mountRoot.size()] != '/'))
                    continue;
                below = below.substr(mountRoot.size());
            }
            // A path still holding /.. is not followed below the mount point, and the mount is
            // skipped.
            if (below.find("/..") != std::string::npos)
                continue;
            const std::string file = group->version2 ? "memory.max" : "memory.limit_in_bytes";
            // Every group on the way up bounds this one.
            for (;;)
            {
                limit = Lowest(limit, ReadLimit(root + mountPoint + below + "/" + file));
                if (below.empty() || below == "/")
                    break;
                // Trims the last component: /a/b becomes /a, then empty. The empty path's file is
                // read at the mount point itself before the loop stops.
                below = below.substr(0, below.find_last_of('/'));
            }
        }
        // 0 when no mount matched or no file gave a limit.
        return limit;
    }
}
