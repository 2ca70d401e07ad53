// faultreport.cpp -- the one-line report of a fault or a hang in a plug-in
#include "faultreport.h"
#include "faultguard.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <string>

const char* fault_signame(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case 0: return "hang";
    }
    return "signal";
}

static const char* base_name(const char* path)
{
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// A function's name as a report shows it: unqualified, without its return
// type, template arguments and parameters ("void ns::f<int>(int)" is "f").
static std::string short_name(const std::string& s)
{
    std::string name;
    int depth = 0;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (depth == 0 && c == '(' && !name.empty() && name.compare(0, 8, "operator") != 0)
            break;
        if (c == '<' && name.compare(0, 8, "operator") != 0)
            depth++;
        else if (c == '>' && depth > 0)
            depth--;
        else if (depth == 0 && c == ' ')
            name.clear();   // what came before was a return type
        else if (depth == 0 && c == ':' && i + 1 < s.size() && s[i + 1] == ':')
            name.clear(), i++;
        else if (depth == 0)
            name += c;
    }
    if (name.compare(0, 8, "operator") == 0 && name.size() > 8 && name.back() == ')' )
        return name.substr(0, name.size() - 2);
    return name;
}

// The function at pc: the innermost function or inlined function whose
// code holds it, by its debug information.
static std::string dwarf_function(Dwfl_Module* m, Dwarf_Addr pc)
{
    Dwarf_Addr bias;
    Dwarf_Die* cu = dwfl_module_addrdie(m, pc, &bias);
    if (!cu)
        return "";
    Dwarf_Die* scopes = nullptr;
    int n = dwarf_getscopes(cu, pc - bias, &scopes);
    std::string name;
    for (int i = 0; i < n && name.empty(); i++) {
        int tag = dwarf_tag(&scopes[i]);
        if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine)
            continue;
        Dwarf_Attribute a;
        if (dwarf_attr_integrate(&scopes[i], DW_AT_name, &a))
            if (const char* s = dwarf_formstring(&a))
                name = s;
    }
    free(scopes);
    return short_name(name);
}

// The ELF symbol at pc, demangled, without its parameters.
static std::string symbol_function(Dwfl_Module* m, Dwarf_Addr pc)
{
    const char* sym = dwfl_module_addrname(m, pc);
    if (!sym)
        return "";
    int status = 0;
    char* d = abi::__cxa_demangle(sym, nullptr, nullptr, &status);
    std::string s = status == 0 && d ? d : sym;
    free(d);
    return short_name(s);
}

// ", name() at file:line" for pc in the object mapped at map, or "".
static std::string source_of(const link_map* map, Dwarf_Addr pc)
{
    static const Dwfl_Callbacks callbacks = {
        dwfl_build_id_find_elf, dwfl_standard_find_debuginfo, dwfl_offline_section_address, nullptr};
    Dwfl* d = dwfl_begin(&callbacks);
    if (!d)
        return "";
    std::string out;
    const char* path = *map->l_name ? map->l_name : "/proc/self/exe";   // the executable has no name here
    Dwfl_Module* m = dwfl_report_elf(d, base_name(path), path, -1, map->l_addr, true);
    dwfl_report_end(d, nullptr, nullptr);
    if (m) {
        std::string fn = dwarf_function(m, pc);
        if (fn.empty())
            fn = symbol_function(m, pc);
        int line = 0;
        const char* file = nullptr;
        if (Dwfl_Line* l = dwfl_module_getsrc(m, pc))
            file = dwfl_lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);
        if (!fn.empty())
            out += ", " + fn + "()";
        if (file)
            out += (fn.empty() ? ", at " : " at ") + std::string(base_name(file)) + ":" + std::to_string(line);
    }
    dwfl_end(d);
    return out;
}

// "FILE+OFFSET, function() at file:line" for the innermost of frames in the
// plug-in's object (map, may be null), or in any object when none is.
static std::string place_of(void* const* frames, int n, link_map* plugin, const char* name, bool source)
{
    // Return addresses are looked up one byte back, inside the call.
    int pick = -1;
    link_map* pickmap = nullptr;
    for (int i = 0; i < n; i++) {
        Dl_info info;
        link_map* map = nullptr;
        void* pc = (char*)frames[i] - (i > 0);
        if (!dladdr1(pc, &info, (void**)&map, RTLD_DL_LINKMAP) || !map)
            continue;
        if (pick < 0 || map == plugin) {
            pick = i;
            pickmap = map;
        }
        if (map == plugin)
            break;
    }
    if (pick < 0)
        return "an unknown place";
    // The file the user knows: NAME.so for the plug-in (the loader runs a copy).
    Dwarf_Addr pc = (Dwarf_Addr)frames[pick] - (pick > 0);
    std::string file = pickmap == plugin ? std::string(name) + ".so"
                                         : std::string(*pickmap->l_name ? base_name(pickmap->l_name) : "demohost");
    char off[32];
    snprintf(off, sizeof off, "+0x%llx", (unsigned long long)(pc - pickmap->l_addr));
    return file + off + (source ? source_of(pickmap, pc) : "");
}

void fault_report(char* out, size_t n, const fault_t& f, void* handle, const char* name, const char* entry,
                  bool source)
{
    link_map* plugin = nullptr;
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &plugin) != 0)
        plugin = nullptr;
    std::string where = place_of(f.frames, f.nframes, plugin, name, source);
    if (f.sig) {
        snprintf(out, n, "dyneff '%s' crashed in %s: %s%s at %s", name, entry, fault_signame(f.sig),
                 f.worker ? " on a worker thread" : "", where.c_str());
    } else {
        std::string busy = f.nbusy ? "; a worker thread at " + place_of(f.busy, f.nbusy, plugin, name, source) : "";
        snprintf(out, n, "dyneff '%s' hung in %s: no return after %.1f s, the main thread at %s%s", name, entry,
                 f.waited, where.c_str(), busy.c_str());
    }
}
