// trackfiles.cpp -- whole-file writes and the editor's recovery copy
#include "trackfiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool write_whole(const std::string& path, const std::string& text, std::string* why)
{
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        *why = tmp + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            *why = tmp + ": " + strerror(errno);
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += (size_t)n;
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        *why = path + ": " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool read_whole(const std::string& path, std::string* text)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    text->clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

std::string recovery_path(const std::string& dir)
{
    return dir + "/.editor-recovery";
}

int editor_restore(editor_t& ed, const std::vector<track_t>& recovered)
{
    tracklist_t& ts = *ed.tracks;
    edit_t e;
    e.row = ed.row;
    e.col = ed.col;
    for (const track_t& r : recovered) {
        int t = -1;
        for (int i = 0; i < (int)ts.size() && t < 0; i++)
            if (ts[i].name == r.name)
                t = i;
        if (t < 0)
            continue;
        track_t& tr = ts[t];
        // Keys the copy lacks go, the copy's keys come.
        for (size_t i = tr.keys.size(); i-- > 0;) {
            const synckey_t k = tr.keys[i];
            if (r.find(k.row) < 0) {
                tr.remove(k.row);
                e.changes.push_back({t, k.row, true, false, k, k});
            }
        }
        for (const synckey_t& k : r.keys) {
            int i = tr.find(k.row);
            if (i >= 0 && tr.keys[i].value == k.value && tr.keys[i].interp == k.interp)
                continue;
            change_t c = {t, k.row, i >= 0, true, i >= 0 ? tr.keys[i] : k, k};
            tr.set(k);
            e.changes.push_back(c);
        }
    }
    int n = (int)e.changes.size();
    if (n) {
        ed.undo.push_back(std::move(e));
        ed.redo.clear();
        ed.generation++;
    }
    editor_columns(ed);
    return n;
}
