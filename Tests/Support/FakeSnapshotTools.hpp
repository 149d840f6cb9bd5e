#pragma once
// Stand-ins for the two snapshot tools, Timeshift and snapper: shell scripts in
// a temporary folder that log each run's arguments and answer a listing or a
// deletion with the text and status the test gives (which a test may change
// between runs, as when snapper gives a number to a new snapshot), and the
// places that point the lister at them. The sample listings are the tools' own formats: Timeshift
// prints its status block and a table padded column by column (its console
// listing), snapper the JSON of `--jsonout list --all-configs --columns ...`
// (checked against snapper 0.10.4 on a btrfs volume).

#include "OrvoCore/System/Snapshots.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvo::test {

// Timeshift in rsync mode, three snapshots on a backup disk.
inline const std::string timeshiftListing = "Device : /dev/sdb1\n"
                                            "UUID   : 4f3a2c1e-9d7b-4e55-8a61-0b2f7c9d1e42\n"
                                            "Path   : /run/timeshift/2841/backup\n"
                                            "Mode   : RSYNC\n"
                                            "Status : OK\n"
                                            "3 snapshots, 97.3 GB free\n"
                                            "\n"
                                            "Num     Name                 Tags  Description   \n"
                                            "------------------------------------------------------------------------------\n"
                                            "0    >  2024-01-15_12-34-56  O                   \n"
                                            "1    >  2024-01-16_01-00-01  D     after update  \n"
                                            "2    >  2024-02-01_09-00-00  M                   \n"
                                            "\n";

// Timeshift set up, with none kept yet: it says so and ends with status 1.
inline const std::string timeshiftNone = "Device : /dev/sdb1\n"
                                         "UUID   : 4f3a2c1e-9d7b-4e55-8a61-0b2f7c9d1e42\n"
                                         "Path   : /run/timeshift/2841/backup\n"
                                         "Mode   : RSYNC\n"
                                         "Status : No snapshots on this device\n"
                                         "First snapshot requires: 5.2 GB\n"
                                         "\n"
                                         "No snapshots found\n";

// snapper with two configurations; snapshot 0 is the live file system.
inline const std::string snapperListing = R"({
  "home": [
    {
      "config": "home",
      "subvolume": "/home",
      "number": 0,
      "date": "",
      "used-space": null,
      "description": "current"
    },
    {
      "config": "home",
      "subvolume": "/home",
      "number": 3,
      "date": "2024-03-02 08:00:01",
      "used-space": 1048576,
      "description": "timeline"
    }
  ],
  "root": [
    {
      "config": "root",
      "subvolume": "/",
      "number": 0,
      "date": "",
      "used-space": null,
      "description": "current"
    },
    {
      "config": "root",
      "subvolume": "/",
      "number": 41,
      "date": "2024-03-01 10:15:00",
      "used-space": 268435456,
      "description": "apt"
    },
    {
      "config": "root",
      "subvolume": "/",
      "number": 42,
      "date": "2024-03-01 10:16:30",
      "used-space": null,
      "description": "apt"
    }
  ]
}
)";

class FakeSnapshotTools {
public:
    explicit FakeSnapshotTools(const TempFolder& temp)
        : folder_(temp.folder("snapshot-tools")),
          // Each stand-in finds its folder in a variable of its own, never
          // pasted into its script: the folder's path may hold any character.
          variable_("ORVO_FAKE_SNAPSHOT_FOLDER_" + std::to_string(++instances())),
          environment_(variable_.c_str(), folder_.string()),
          places_{.timeshift = (folder_ / "timeshift").string(),
                  .timeshiftSettings = (folder_ / "timeshift.json").string(),
                  .snapper = (folder_ / "snapper").string(),
                  .mountPointOf = [](const std::string& device) -> std::optional<std::string> {
                      if (device == "/dev/sdb1") return std::string("/media/backup");
                      return std::nullopt;
                  },
                  .exists = [](const std::string& path) {
                      std::error_code ec;
                      return std::filesystem::is_regular_file(path, ec);
                  }} {
        write("timeshift");
        write("snapper");
        std::ofstream(places_.timeshiftSettings) << "{}";
    }

    const SnapshotPlaces& places() const { return places_; }
    const std::filesystem::path& folder() const { return folder_; }

    // What `tool` answers to a listing ("list") or a deletion ("delete").
    void answer(const std::string& tool, const std::string& verb, int status, const std::string& out) const {
        std::ofstream(folder_ / ("status-" + tool + "-" + verb)) << status;
        std::ofstream(folder_ / ("out-" + tool + "-" + verb)) << out;
    }
    // `tool` runs once at a time, as Timeshift does: a run that starts while
    // another runs says "Another instance of this application is running" and
    // ends with status 1. Each run lasts at least `seconds`, so that runs
    // asked at once would meet.
    void oneAtATime(const std::string& tool, double seconds) const {
        std::ofstream(folder_ / ("single-" + tool)) << seconds;
    }
    // `tool`'s runs for `verb` wait, once started, until let go; a file
    // "started-<tool>-<verb>" tells that one has, and holds its process id.
    void holdRuns(const std::string& tool, const std::string& verb) const {
        std::ofstream(folder_ / ("hold-" + tool + "-" + verb)) << "";
    }
    // `tool`'s runs for `verb` leave two processes behind that hold its output
    // for ten minutes, one in its process group and one in a session of its
    // own, as a daemon or mount helper would; their ids are in leftBehind().
    void leaveBehind(const std::string& tool, const std::string& verb) const {
        std::ofstream(folder_ / ("leave-" + tool + "-" + verb)) << "";
    }
    std::vector<int> leftBehind(const std::string& tool, const std::string& verb) const {
        std::ifstream in(folder_ / ("left-" + tool + "-" + verb));
        std::vector<int> pids;
        for (int pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }
    void letGo(const std::string& tool, const std::string& verb) const {
        std::filesystem::remove(folder_ / ("hold-" + tool + "-" + verb));
    }
    bool started(const std::string& tool, const std::string& verb) const {
        return std::filesystem::exists(folder_ / ("started-" + tool + "-" + verb));
    }
    // The process of the run that started waiting; 0 before one has.
    int startedProcess(const std::string& tool, const std::string& verb) const {
        std::ifstream in(folder_ / ("started-" + tool + "-" + verb));
        int pid = 0;
        in >> pid;
        return pid;
    }
    void uninstall(const std::string& tool) const { std::filesystem::remove(folder_ / tool); }
    void forgetTimeshiftSettings() const { std::filesystem::remove(places_.timeshiftSettings); }
    // Each run as "<tool> [arg][arg]...", written when it ends.
    std::vector<std::string> log() const {
        std::ifstream in(folder_ / "log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void clearLog() const { std::filesystem::remove(folder_ / "log"); }

private:
    static int& instances() {
        static int count = 0;
        return count;
    }

    void write(const std::string& tool) const {
        // VAR and TOOL are the only words filled in, both of plain letters,
        // digits and "_"; the folder comes from the environment.
        std::string script = R"sh(#!/bin/sh
dir=$VAR
[ -n "$dir" ] || { echo "the folder of the stand-in tools is not set" >&2; exit 70; }
verb=other
for a in "$@"; do case "$a" in --list|list) verb=list; break;; --delete|delete) verb=delete; break;; esac; done
if [ -f "$dir/single-TOOL" ]; then
    if ! mkdir "$dir/running-TOOL" 2>/dev/null; then
        echo "Another instance of this application is running" >&2
        { printf 'TOOL refused'; for a in "$@"; do printf '[%s]' "$a"; done; echo; } >> "$dir/log"
        exit 1
    fi
    trap 'rmdir "$dir/running-TOOL"' EXIT
    sleep "$(cat "$dir/single-TOOL")"
fi
if [ -f "$dir/hold-TOOL-$verb" ]; then
    echo $$ > "$dir/started-TOOL-$verb"
    while [ -f "$dir/hold-TOOL-$verb" ]; do sleep 0.02; done
fi
{ printf 'TOOL '; for a in "$@"; do printf '[%s]' "$a"; done; echo; } >> "$dir/log"
if [ -f "$dir/leave-TOOL-$verb" ]; then
    sleep 600 & echo $! > "$dir/left-TOOL-$verb"
    setsid sleep 600 & echo $! >> "$dir/left-TOOL-$verb"
fi
[ -f "$dir/out-TOOL-$verb" ] && cat "$dir/out-TOOL-$verb"
[ -f "$dir/status-TOOL-$verb" ] && exit "$(cat "$dir/status-TOOL-$verb")"
exit 0
)sh";
        for (auto at = script.find("TOOL"); at != std::string::npos; at = script.find("TOOL", at + tool.size()))
            script.replace(at, 4, tool);
        for (auto at = script.find("VAR"); at != std::string::npos; at = script.find("VAR", at + variable_.size()))
            script.replace(at, 3, variable_);
        auto path = folder_ / tool;
        std::ofstream(path) << script;
        ::chmod(path.c_str(), 0755);
    }

    std::filesystem::path folder_;
    std::string variable_;
    ScopedEnvironment environment_;
    SnapshotPlaces places_;
};

} // namespace orvo::test
