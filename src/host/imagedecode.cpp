// imagedecode.cpp -- PNG and JPEG files to 8-bit RGBA pixels, sizes checked before decoding
#include "imagedecode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
static const uint8_t jpeg_signature[3] = {0xff, 0xd8, 0xff};

// More scans than any encoder writes: a file with more is refused rather
// than decoded for seconds.
static const int jpeg_max_scans = 128;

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

// Every error of the library ends the decode: back to decode_png's setjmp.
static void png_fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void png_quiet(png_structp, png_const_charp) {}

// The file's component count: its channels, one more for a transparency
// chunk (a palette counts as three channels).
static int png_components(png_structp png, png_infop info)
{
    int channels = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE ? 3 : png_get_channels(png, info);
    return channels + (png_get_valid(png, info, PNG_INFO_tRNS) ? 1 : 0);
}

// A plain C-style function, as decode_jpeg below: the library's error handler
// jumps back to the setjmp here across library frames only, and the blocks
// are volatile so that they survive the jump. The library reads the rows one
// at a time, so memory stays bounded by the image whatever the compressed
// data holds.
static uint8_t* decode_png(FILE* f, const char* path, int* w, int* h, int* comp)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        free(rows);
        free(pixels);
        return nullptr;
    }
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Mutated files keep their way into the decoder past the checksums.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
#endif
    png_init_io(png, f);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);   // the size is checked here
    png_read_info(png, info);
    uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!size_allowed(path, width, height)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    int components = png_components(png, info);
    // To 8-bit red, green, blue, alpha: 16-bit samples keep their high byte.
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t stride = (size_t)width * 4;
    if (png_get_rowbytes(png, info) != stride)
        png_fail(png, nullptr);
    pixels = (uint8_t*)malloc(stride * height);
    rows = (png_bytep*)malloc(sizeof(png_bytep) * height);
    if (!pixels || !rows)
        png_fail(png, nullptr);
    for (uint32_t y = 0; y < height; y++)
        rows[y] = pixels + stride * y;
    png_read_image(png, rows);
    png_read_end(png, nullptr);   // a file cut short before its end fails
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    *w = (int)width;
    *h = (int)height;
    *comp = components;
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
    uint8_t head[sizeof png_signature];
    size_t got = fread(head, 1, sizeof head, f);
    rewind(f);
    uint8_t* pixels = nullptr;
    if (got == sizeof head && memcmp(head, png_signature, sizeof png_signature) == 0)
        pixels = decode_png(f, path, w, h, comp);
    else if (got >= sizeof jpeg_signature && memcmp(head, jpeg_signature, sizeof jpeg_signature) == 0)
        pixels = decode_jpeg(f, path, w, h, comp);
    fclose(f);
    if (!pixels || *w <= 0 || *h <= 0) {
        free(pixels);
        *w = *h = *comp = 0;
        return nullptr;
    }
    return pixels;
}
