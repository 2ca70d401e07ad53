// fakeportal.cpp -- a stand-in desktop portal for the capture tests: answers Screenshot with a copy of one file
//
// usage: fakeportal MODE IMAGE OUTDIR READYFILE
//   MODE ok      copies IMAGE to OUTDIR/shot-N.png and answers with its file:// URI
//        given   answers with IMAGE's own URI
//        cancel  answers "cancelled" (response 1)
//        silent  never answers
// Owns org.freedesktop.portal.Desktop on the session bus, writes READYFILE
// once it does, and runs until killed.
#include <systemd/sd-bus.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char* mode;
static const char* image;
static const char* outdir;
static int shots;

static bool copy_file(const char* from, const std::string& to)
{
    FILE* in = fopen(from, "rb");
    FILE* out = fopen(to.c_str(), "wb");
    char buf[65536];
    size_t n;
    while (in && out && (n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
    bool ok = in && out;
    if (in)
        fclose(in);
    if (out)
        fclose(out);
    return ok;
}

// Screenshot(s parent_window, a{sv} options) -> (o handle); then Response
// (u, a{sv}) on the handle, which follows the documented path from the
// caller's unique name and handle_token.
static int screenshot(sd_bus_message* m, void*, sd_bus_error*)
{
    const char* parent = nullptr;
    std::string token = "t";
    int interactive = 1;
    sd_bus_message_read(m, "s", &parent);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (strcmp(key, "handle_token") == 0) {
            const char* t = nullptr;
            sd_bus_message_read(m, "v", "s", &t);
            token = t;
        } else if (strcmp(key, "interactive") == 0) {
            sd_bus_message_read(m, "v", "b", &interactive);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    std::string sender = sd_bus_message_get_sender(m) + 1;
    for (char& c : sender)
        if (c == '.')
            c = '_';
    std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    sd_bus* bus = sd_bus_message_get_bus(m);
    sd_bus_reply_method_return(m, "o", handle.c_str());
    fprintf(stderr, "fakeportal: Screenshot interactive=%d\n", interactive);
    if (strcmp(mode, "silent") == 0)
        return 1;
    std::string uri;
    uint32_t response = 1;
    if (strcmp(mode, "ok") == 0 || strcmp(mode, "given") == 0) {
        std::string file = image;
        response = 0;
        if (strcmp(mode, "ok") == 0) {
            file = std::string(outdir) + "/shot " + std::to_string(++shots) + ".png";
            response = copy_file(image, file) ? 0 : 2;
        }
        uri = "file://";
        for (char c : file)
            uri += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    sd_bus_message* sig = nullptr;
    sd_bus_message_new_signal(bus, &sig, handle.c_str(), "org.freedesktop.portal.Request", "Response");
    sd_bus_message_append(sig, "u", response);
    if (uri.empty())
        sd_bus_message_append(sig, "a{sv}", 0);
    else
        sd_bus_message_append(sig, "a{sv}", 1, "uri", "s", uri.c_str());
    sd_bus_send(bus, sig, nullptr);
    sd_bus_message_unref(sig);
    return 1;
}

static const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Screenshot", "sa{sv}", "o", screenshot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: fakeportal ok|given|cancel|silent IMAGE OUTDIR READYFILE\n");
        return 2;
    }
    mode = argv[1];
    image = argv[2];
    outdir = argv[3];
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot",
                                 vtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) < 0) {
        fprintf(stderr, "fakeportal: cannot serve on the session bus\n");
        return 1;
    }
    if (FILE* f = fopen(argv[4], "w"))
        fclose(f);
    for (;;) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return 1;
        if (r == 0)
            sd_bus_wait(bus, (uint64_t)-1);
    }
}
