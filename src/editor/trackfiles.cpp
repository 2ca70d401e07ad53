// trackfiles.cpp -- tracks as text (a line a key), whole-file writes, the editor's recovery copy
#include "trackfiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

std::string tracks_text(const tracklist_t& tracks, const std::vector<int>& which)
{
    std::string out;
    char line[96];
    for (int t : which) {
        out += "track " + tracks[t].name + "\n";
        for (const synckey_t& k : tracks[t].keys) {
            snprintf(line, sizeof line, "%d %.9g %s\n", k.row, (double)k.value, interp_label(k.interp));
            out += line;
        }
    }
    return out;
}

bool tracks_parse(const std::string& text, std::vector<track_t>* out, std::string* why)
{
    out->clear();
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#')
            continue;
        if (line.compare(b, 6, "track ") == 0) {
            size_t e = line.find_last_not_of(" \t\r");
            out->emplace_back();
            out->back().name = line.substr(b + 6, e - b - 5);
            continue;
        }
        if (!isdigit((unsigned char)line[b]) && line[b] != '-')
            continue;   // a line of another kind (the grid's)
        int row;
        float value;
        char interp[16];
        int used = 0;
        bool ok = !out->empty() && sscanf(line.c_str() + b, "%d %f %15s %n", &row, &value, interp, &used) >= 3 &&
                  row >= 0 && std::isfinite(value);
        interp_t ip = interp_step;
        bool known = false;
        for (int i = 0; ok && i < interp_count; i++)
            if (!strcmp(interp, interp_label((interp_t)i))) {
                ip = (interp_t)i;
                known = true;
            }
        if (!ok || !known || line.find_first_not_of(" \t\r", b + used) != std::string::npos) {
            *why = "line " + std::to_string(n) + ": not a key (ROW VALUE step|linear|smooth|ramp): " + line;
            return false;
        }
        out->back().set({row, value, ip});
    }
    return true;
}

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
        if (t < 0) {
            ts.emplace_back();
            ts.back().name = r.name;
            t = (int)ts.size() - 1;
        }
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
