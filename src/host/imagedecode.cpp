// imagedecode.cpp -- PNG and JPEG files to 8-bit RGBA pixels, sizes checked before decoding
#include "imagedecode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// stb_image decodes the PNG files, built here for PNG alone: no other of its
// readers is in the program. Its allocations are capped by what the file's
// header allows (see decode_png), so a small file cannot inflate into a
// large block whatever its compressed data holds.
static size_t png_alloc_cap;
static void* png_malloc(size_t n)
{
    return n <= png_alloc_cap ? malloc(n) : nullptr;
}
static void* png_realloc(void* p, size_t n)
{
    return n <= png_alloc_cap ? realloc(p, n) : nullptr;
}
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MALLOC png_malloc
#define STBI_REALLOC png_realloc
#define STBI_FREE free
#include <stb_image.h>

static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
static const uint8_t jpeg_signature[3] = {0xff, 0xd8, 0xff};

// The PNG signature, then the first chunk, IHDR: length, type, width, height.
static const size_t png_head = 24;

// More scans than any encoder writes: a file with more is refused rather
// than decoded for seconds.
static const int jpeg_max_scans = 128;

static uint32_t be32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// False for an empty image; false, with a line, for one over the limit.
static bool size_allowed(const char* path, uint32_t w, uint32_t h)
{
    if (w == 0 || h == 0)
        return false;
    if ((uint64_t)w * h <= image_max_pixels)
        return true;
    fprintf(stderr, "teksture '%s' is %ux%u, over the limit of %llu pixels\n", path, w, h,
            (unsigned long long)image_max_pixels);
    fflush(stderr);
    return false;
}

// ---------------------------------------------------------------------------
// PNG

// The stream stb reads: the header bytes already checked, then the rest of
// the file, so that the decoder sees exactly the size that was allowed.
struct pngstream_t {
    FILE* f;
    const uint8_t* head;
    size_t headleft;
};

static int png_read(void* user, char* data, int size)
{
    pngstream_t* s = (pngstream_t*)user;
    size_t n = 0;
    if (s->headleft) {
        n = s->headleft < (size_t)size ? s->headleft : (size_t)size;
        memcpy(data, s->head, n);
        s->head += n;
        s->headleft -= n;
    }
    return (int)(n + fread(data + n, 1, (size_t)size - n, s->f));
}

static void png_skip(void* user, int n)
{
    pngstream_t* s = (pngstream_t*)user;
    size_t inhead = s->headleft < (size_t)n ? s->headleft : (size_t)n;
    s->head += inhead;
    s->headleft -= inhead;
    fseek(s->f, (long)((size_t)n - inhead), SEEK_CUR);
}

static int png_eof(void* user)
{
    pngstream_t* s = (pngstream_t*)user;
    return !s->headleft && (feof(s->f) || ferror(s->f));
}

static uint8_t* decode_png(FILE* f, const char* path, const uint8_t* head, int* w, int* h, int* comp)
{
    static const uint8_t ihdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (memcmp(head + 8, ihdr, sizeof ihdr) != 0)
        return nullptr;
    uint32_t width = be32(head + 16), height = be32(head + 20);
    if (!size_allowed(path, width, height))
        return nullptr;
    // The largest block a well-formed file of this size needs: its
    // compressed data, or its rows at 16 bits and four channels, each with a
    // filter byte per row and interlace pass, grown by doubling.
    size_t raw = (size_t)width * height * 8 + (size_t)height * 8;
    png_alloc_cap = 2 * raw + (1u << 20);
    pngstream_t s = {f, head, png_head};
    const stbi_io_callbacks io = {png_read, png_skip, png_eof};
    uint8_t* pixels = stbi_load_from_callbacks(&io, &s, w, h, comp, 4);
    png_alloc_cap = 0;
    return pixels;
}

// ---------------------------------------------------------------------------
// JPEG

struct jpegerr_t {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Every error of the library ends the decode: back to decode_jpeg's setjmp.
static void jpeg_fail(j_common_ptr c)
{
    longjmp(((jpegerr_t*)c->err)->jump, 1);
}

// Warnings are quiet, except that compressed data that ends before the image
// does (a file still being written, or one claiming more than it holds)
// fails like a PNG cut short instead of decoding into grey.
static void jpeg_message(j_common_ptr c, int level)
{
    if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER))
        jpeg_fail(c);
}

static void jpeg_scanlimit(j_common_ptr c)
{
    if (((j_decompress_ptr)c)->input_scan_number > jpeg_max_scans)
        jpeg_fail(c);
}

// CMYK as stored by Adobe's writers (inverted) to RGBA, in place.
static void cmyk_to_rgba(uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++, p += 4) {
        unsigned k = p[3];
        for (int c = 0; c < 3; c++) {
            unsigned t = p[c] * k + 128;
            p[c] = (uint8_t)((t + (t >> 8)) >> 8);
        }
        p[3] = 255;
    }
}

// A plain C-style function: the library's error handler jumps back to the
// setjmp here, across library frames only; nothing in this frame has a
// destructor, and pixels is volatile so that it survives the jump.
static uint8_t* decode_jpeg(FILE* f, const char* path, int* w, int* h, int* comp)
{
    jpeg_decompress_struct cinfo;
    jpegerr_t err;
    jpeg_progress_mgr progress;
    uint8_t* volatile pixels = nullptr;

    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(pixels);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = jpeg_scanlimit;
    cinfo.progress = &progress;
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (!size_allowed(path, cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    size_t stride = (size_t)cinfo.output_width * 4;
    pixels = (uint8_t*)malloc(stride * cinfo.output_height);
    if (!pixels)
        jpeg_fail((j_common_ptr)&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    if (cmyk)
        cmyk_to_rgba(pixels, (size_t)cinfo.output_width * cinfo.output_height);
    *w = (int)cinfo.output_width;
    *h = (int)cinfo.output_height;
    *comp = cinfo.num_components >= 3 ? 3 : 1;
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

// ---------------------------------------------------------------------------

uint8_t* image_decode(const char* path, int* w, int* h, int* comp)
{
    *w = *h = *comp = 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        return nullptr;
    uint8_t head[png_head];
    size_t got = fread(head, 1, sizeof head, f);
    uint8_t* pixels = nullptr;
    if (got == sizeof head && memcmp(head, png_signature, sizeof png_signature) == 0) {
        pixels = decode_png(f, path, head, w, h, comp);
    } else if (got >= sizeof jpeg_signature && memcmp(head, jpeg_signature, sizeof jpeg_signature) == 0) {
        rewind(f);
        pixels = decode_jpeg(f, path, w, h, comp);
    }
    fclose(f);
    if (!pixels || *w <= 0 || *h <= 0) {
        free(pixels);
        *w = *h = *comp = 0;
        return nullptr;
    }
    return pixels;
}
