// capture_portal.cpp -- the desktop through the desktop portal's Screenshot call on the session bus
#include "capture.h"
#include "imagedecode.h"

#include <systemd/sd-bus.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

static const char portal_name[] = "org.freedesktop.portal.Desktop";
static const char portal_path[] = "/org/freedesktop/portal/desktop";

static uint64_t now_us()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The portal's answer to our request.
struct portalreply_t {
    bool done = false;
    uint32_t response = 2;
    std::string uri;
};

// org.freedesktop.portal.Request.Response (u response, a{sv} results):
// response 0 is success, 1 cancelled, 2 another failure; results has "uri".
static int on_response(sd_bus_message* m, void* data, sd_bus_error*)
{
    portalreply_t* r = (portalreply_t*)data;
    r->done = true;
    if (sd_bus_message_read(m, "u", &r->response) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0)
            break;
        if (strcmp(key, "uri") == 0 && sd_bus_message_read(m, "v", "s", &value) >= 0)
            r->uri = value;
        else
            sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
    }
    return 0;
}

// A file:// URI's local path, %XX escapes decoded; empty for anything else.
static std::string uri_path(const std::string& uri)
{
    if (uri.compare(0, 8, "file:///") != 0)
        return "";
    std::string p;
    for (size_t i = 7; i < uri.size(); i++) {
        if (uri[i] == '%' && i + 2 < uri.size() && isxdigit((unsigned char)uri[i + 1]) &&
            isxdigit((unsigned char)uri[i + 2])) {
            p += (char)strtol(uri.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            p += uri[i];
        }
    }
    return p.find('\0') == std::string::npos ? p : "";
}

// Listens for the Response on path, from the portal only.
static int match_response(sd_bus* bus, sd_bus_slot** slot, const std::string& path, portalreply_t* reply)
{
    sd_bus_slot_unref(*slot);
    *slot = nullptr;
    return sd_bus_match_signal(bus, slot, portal_name, path.c_str(), "org.freedesktop.portal.Request", "Response",
                               on_response, reply);
}

// Asks the portal for a screenshot without a dialog and waits for its
// answer until the deadline. Returns the path of the file it names.
static bool request_screenshot(sd_bus* bus, uint64_t deadline, std::string* file, std::string* why)
{
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique || unique[0] != ':') {
        *why = "no name on the session bus";
        return false;
    }
    // The request's object path is known before the call (sender ":1.42"
    // becomes "1_42"), so the answer cannot come before we listen for it.
    std::string sender = unique + 1;
    for (char& c : sender)
        if (c == '.')
            c = '_';
    char token[32];
    snprintf(token, sizeof token, "demohost%ld", (long)getpid());
    std::string path = std::string(portal_path) + "/request/" + sender + "/" + token;
    portalreply_t reply;
    sd_bus_slot* slot = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus_message* answer = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool ok = false;
    int r = match_response(bus, &slot, path, &reply);
    if (r >= 0)
        r = sd_bus_message_new_method_call(bus, &call, portal_name, portal_path, "org.freedesktop.portal.Screenshot",
                                           "Screenshot");
    if (r >= 0)
        r = sd_bus_message_append(call, "sa{sv}", "", 2, "handle_token", "s", token, "interactive", "b", 0);
    uint64_t t = now_us();
    if (r < 0) {
        *why = std::string("cannot make the call (") + strerror(-r) + ")";
    } else if ((r = sd_bus_call(bus, call, t < deadline ? deadline - t : 1, &error, &answer)) < 0) {
        if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
            sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
            *why = "no portal on the session bus";
        else if (r == -ETIMEDOUT)
            *why = "no answer within 2 s";
        else
            *why = std::string("the call failed (") + (error.message ? error.message : strerror(-r)) + ")";
    } else {
        const char* handle = nullptr;
        if (sd_bus_message_read(answer, "o", &handle) >= 0 && handle && path != handle)
            match_response(bus, &slot, handle, &reply);   // an older portal's own path
        while (!reply.done && (t = now_us()) < deadline) {
            r = sd_bus_process(bus, nullptr);
            if (r < 0)
                break;
            if (r == 0)
                sd_bus_wait(bus, deadline - t);
        }
        if (!reply.done)
            *why = r < 0 ? "the session bus broke" : "no screenshot within 2 s";
        else if (reply.response == 1)
            *why = "the screenshot was cancelled";
        else if (reply.response != 0)
            *why = "the portal refused the screenshot";
        else if ((*file = uri_path(reply.uri)).empty())
            *why = "the portal's answer names no local file ('" + reply.uri.substr(0, 80) + "')";
        else
            ok = true;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(answer);
    sd_bus_message_unref(call);
    sd_bus_slot_unref(slot);
    return ok;
}

bool capture_portal(const SDL_Rect& area, const SDL_Rect& desktop, capimage_t* img, std::string* why)
{
    // A bus we would have to start (autolaunch) is not asked.
    const char* addr = getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* rt = getenv("XDG_RUNTIME_DIR");
    std::string rtbus = rt ? std::string(rt) + "/bus" : "";
    if ((!addr || !*addr) && (rtbus.empty() || access(rtbus.c_str(), F_OK) != 0)) {
        *why = "no session bus";
        return false;
    }
    uint64_t deadline = now_us() + capture_timeout_ms * 1000ull;
    time_t asked = time(nullptr);
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        *why = std::string("cannot connect to the session bus (") + strerror(-r) + ")";
        return false;
    }
    std::string file;
    bool ok = request_screenshot(bus, deadline, &file, why);
    sd_bus_flush_close_unref(bus);
    if (!ok)
        return false;

    int w = 0, h = 0, comp = 0;
    uint8_t* rgba = image_decode(file.c_str(), &w, &h, &comp);
    // The portal saved the file for this request: it goes once read. Only a
    // regular file of ours, written since the request, is removed.
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_mtime >= asked - 1)
        unlink(file.c_str());
    if (!rgba) {
        *why = "cannot read its image " + file;
        return false;
    }
    // RGBA bytes to the host's blue, green, red, x words, in place.
    for (size_t i = 0; i < (size_t)w * h; i++)
        std::swap(rgba[4 * i], rgba[4 * i + 2]);
    // The image covers the whole desktop, in pixels (more than the logical
    // size on scaled outputs): the window's area is cut out of it.
    bool cut = capture_crop(area, desktop, rgba, w, h, w * 4, false, img, why);
    free(rgba);
    if (cut)
        img->how = "through the portal";
    return cut;
}
