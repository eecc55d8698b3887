// The folders the files of the library go to (downloads, snapshots, face pictures, recordings,
// comparison pictures, alarm pictures). An application may set each (any thread); the picture
// writers, the recorders and the downloads read them (reply and picture workers, the poll, the
// application's calls).
//
// Lock: m_lock guards the paths; it is a leaf. Readers get copies.
#pragma once

#include <array>
#include <mutex>
#include <string>

class Folders {
public:
    enum class Which { Download, Snap, Face, Record, Compare, Alarm };

    // Until an application sets them: "Download" and so on under `dataFolder`.
    explicit Folders(const std::string& dataFolder);
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    // Sets a folder; back slashes become forward ones.
    void set(Which which, std::string path);
    // A copy of a folder.
    std::string get(Which which) const;

    // The folder the default folders lie in: $XDG_DATA_HOME/Lumora when that is an absolute
    // path, else $HOME/.local/share/Lumora, else "Lumora" under the current folder.
    static std::string defaultDataFolder();

private:
    mutable std::mutex m_lock;
    std::array<std::string, 6> m_paths; // by Which, under m_lock
};
