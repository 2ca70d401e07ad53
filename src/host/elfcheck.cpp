// elfcheck.cpp -- check for an ELF object cut short, before it is opened
#include "elfcheck.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>

// True when [offset, offset + size) lies within a file of filesize bytes.
static bool within(uint64_t offset, uint64_t size, uint64_t filesize)
{
    return offset <= filesize && size <= filesize - offset;
}

// Returns the reason an ELF object with this header is cut short, or null.
static const char* shortfall(FILE* f, const Elf64_Ehdr& eh, uint64_t size)
{
    if (eh.e_phentsize != sizeof(Elf64_Phdr)
        || !within(eh.e_phoff, (uint64_t)eh.e_phnum * eh.e_phentsize, size))
        return "incomplete ELF object: program headers cut short";
    if (eh.e_shnum && !within(eh.e_shoff, (uint64_t)eh.e_shnum * eh.e_shentsize, size))
        return "incomplete ELF object: section headers cut short";
    if (fseek(f, (long)eh.e_phoff, SEEK_SET) != 0)
        return "incomplete ELF object: program headers unreadable";
    for (int i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        if (fread(&ph, sizeof ph, 1, f) != 1)
            return "incomplete ELF object: program headers unreadable";
        if (ph.p_type == PT_LOAD && !within(ph.p_offset, ph.p_filesz, size))
            return "incomplete ELF object: loadable segment cut short";
    }
    return nullptr;
}

bool elf_truncated(const char* path, char* reason, size_t n)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    struct stat st;
    Elf64_Ehdr eh;
    const char* why = nullptr;
    if (fstat(fileno(f), &st) == 0) {
        uint64_t size = (uint64_t)st.st_size;
        bool header = fread(&eh, sizeof eh, 1, f) == 1;
        if (header && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64)
            why = shortfall(f, eh, size);
        else if (!header && size >= SELFMAG)
            why = "incomplete ELF object: header cut short";
    }
    fclose(f);
    if (why && reason && n)
        snprintf(reason, n, "%s", why);
    return why != nullptr;
}
