// textdraw.cpp -- outlined text into 32-bit surfaces, glyphs baked once from a TrueType font
#include "textdraw.h"

#include <SDL.h>
#include <smmintrin.h>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

// The library's functions stay private to this file; most go unused.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

const char* const text_default_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

static const int tab_cells = 4;               // tab stops every four space advances
static const long max_font_bytes = 64 << 20;  // a larger file is not a font we want
static const int first_code = 32, code_count = 224;   // Latin-1, space to y-diaeresis

// One baked glyph: cover and outline planes of w x h bytes at off, placed at
// (x, y) from the pen and the row's top.
struct glyph_t {
    int x, y, w, h;
    size_t off;
    int advance;
};

// One size of the font with its outline, baked for the codes below `codes`
// (the rest draw nothing).
struct face_t {
    float pixels;         // ascent to descent, inside a row
    int row;              // pixels per line
    int radius;           // pixels of dark edge around every glyph
    int codes;            // glyphs baked, from first_code on
    float scale;          // of pixels, row and radius: the size baked
    float want;           // the size asked for by text_scale
    glyph_t glyphs[code_count];
    std::vector<uint8_t> cover, outline;
    int tabstop;
};

static face_t faces[5] = {
    {26.0f, text_row, 2, code_count, 1.0f, 1.0f, {}, {}, {}, 1},
    {108.0f, text_title_row, 5, 127 - first_code, 1.0f, 1.0f, {}, {}, {}, 1},   // titles: ASCII only
    {44.0f, text_subtitle_row, 3, 127 - first_code, 1.0f, 1.0f, {}, {}, {}, 1},
    {26.0f, text_row, 2, 127 - first_code, 1.0f, 1.0f, {}, {}, {}, 1},          // the overlay: ASCII
    {13.0f, 16, 1, 127 - first_code, 1.0f, 1.0f, {}, {}, {}, 1},                // the editor: ASCII
};
// Sizes at scale 1, and the font, kept for baking a face again at another scale.
static const face_t base[5] = {faces[0], faces[1], faces[2], faces[3], faces[4]};
static std::vector<uint8_t> font_bytes;
static stbtt_fontinfo font_info;
static bool loaded;
static uint32_t ink_rgb = 0xFFFFFF;

static std::vector<uint8_t> readall(const char* path, bool* ok)
{
    std::vector<uint8_t> bytes;
    *ok = false;
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        return bytes;
    if (fseek(f, 0, SEEK_END) == 0) {
        long n = ftell(f);
        if (n > 0 && n <= max_font_bytes && fseek(f, 0, SEEK_SET) == 0) {
            bytes.resize((size_t)n);
            *ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        }
    }
    fclose(f);
    return bytes;
}

// Outline plane: the largest cover within r pixels (a disc: dx^2 + dy^2 at
// most r^2 + 1). Each row of the disc is a run of 2k + 1 columns, so the
// source rows are first maxed over runs of every half width k (each from
// the one before), then every output pixel takes the largest of its disc's
// rows.
void text_dilate(const uint8_t* src, uint8_t* dst, int w, int h, int r)
{
    if (w <= 0 || h <= 0)
        return;
    std::vector<uint8_t> runs((size_t)(r + 1) * w * h);
    auto run = [&](int k, int y) { return runs.data() + ((size_t)k * h + y) * w; };
    memcpy(run(0, 0), src, (size_t)w * h);
    for (int k = 1; k <= r; k++)
        for (int y = 0; y < h; y++) {
            const uint8_t* a = run(k - 1, y);
            uint8_t* b = run(k, y);
            for (int x = 0; x < w; x++) {
                uint8_t m = a[x];
                if (x > 0 && a[x - 1] > m)
                    m = a[x - 1];
                if (x + 1 < w && a[x + 1] > m)
                    m = a[x + 1];
                b[x] = m;
            }
        }
    std::vector<int> half(2 * r + 1);
    for (int dy = -r; dy <= r; dy++) {
        int k = 0;
        while (k < r && (k + 1) * (k + 1) + dy * dy <= r * r + 1)
            k++;
        half[dy + r] = k;
    }
    for (int y = 0; y < h; y++) {
        uint8_t* out = dst + (size_t)y * w;
        memset(out, 0, (size_t)w);
        for (int dy = -r; dy <= r; dy++) {
            const int sy = y + dy;
            if (sy < 0 || sy >= h)
                continue;
            const uint8_t* in = run(half[dy + r], sy);
            for (int x = 0; x < w; x++)
                out[x] = in[x] > out[x] ? in[x] : out[x];
        }
    }
}

void text_unload()
{
    loaded = false;
    for (face_t& f : faces) {
        std::vector<uint8_t>().swap(f.cover);
        std::vector<uint8_t>().swap(f.outline);
    }
    std::vector<uint8_t>().swap(font_bytes);
}

static void bake(const stbtt_fontinfo& info, face_t& f)
{
    f.cover.clear();
    f.outline.clear();
    float scale = stbtt_ScaleForPixelHeight(&info, f.pixels);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    int height = (int)(scale * (float)(ascent - descent) + 0.5f);
    int baseline = (f.row - height) / 2 + (int)(scale * (float)ascent + 0.5f);

    const int r = f.radius;
    std::vector<uint8_t> box;
    for (int i = 0; i < code_count; i++) {
        glyph_t& g = f.glyphs[i];
        if (i >= f.codes) {
            g = glyph_t{0, 0, 0, 0, f.cover.size(), 0};
            continue;
        }
        int index = stbtt_FindGlyphIndex(&info, first_code + i);
        int adv, lsb, x0, y0, x1, y1;
        stbtt_GetGlyphHMetrics(&info, index, &adv, &lsb);
        stbtt_GetGlyphBitmapBox(&info, index, scale, scale, &x0, &y0, &x1, &y1);
        g.advance = (int)(scale * (float)adv + 0.5f);
        g.w = x1 > x0 ? x1 - x0 + 2 * r : 0;
        g.h = y1 > y0 ? y1 - y0 + 2 * r : 0;
        g.x = x0 - r;
        g.y = baseline + y0 - r;
        g.off = f.cover.size();
        if (!g.w || !g.h) {
            g.w = g.h = 0;
            continue;
        }
        box.assign((size_t)g.w * g.h, 0);
        stbtt_MakeGlyphBitmap(&info, box.data() + r * g.w + r, x1 - x0, y1 - y0, g.w, scale, scale, index);
        f.cover.insert(f.cover.end(), box.begin(), box.end());
        f.outline.resize(f.cover.size());
        text_dilate(box.data(), f.outline.data() + g.off, g.w, g.h, r);
    }
    f.tabstop = tab_cells * f.glyphs[0].advance;
    if (f.tabstop < 1)
        f.tabstop = 1;
}

bool text_load(const char* path)
{
    text_unload();
    bool ok;
    std::vector<uint8_t> font = readall(path, &ok);
    stbtt_fontinfo info;
    int offset = ok ? stbtt_GetFontOffsetForIndex(font.data(), 0) : -1;
    if (offset < 0 || !stbtt_InitFont(&info, font.data(), offset)) {
        fprintf(stderr, "dynmain: no font at '%s': text is not drawn\n", path ? path : "");
        fflush(stderr);
        return false;
    }
    font_bytes.swap(font);
    font_info = info;   // its data pointer stays: the bytes moved with the swap
    for (int i = 0; i < 5; i++) {
        face_t& f = faces[i];
        f.pixels = base[i].pixels * f.scale;
        f.row = (int)lroundf((float)base[i].row * f.scale);
        f.radius = (int)lroundf((float)base[i].radius * f.scale);
        f.radius = f.radius < 1 ? 1 : f.radius;
        bake(font_info, f);
    }
    ink_rgb = 0xFFFFFF;
    loaded = true;
    return true;
}

void text_scale(float titles, float overlay)
{
    faces[text_title].want = faces[text_subtitle].want = titles;
    faces[text_overlay].want = overlay;
}

void text_scale_editor(float scale)
{
    faces[text_editor].want = scale;
}

// The face at the size asked for, baked again when its row changes.
static face_t& sized(text_face_t which)
{
    face_t& f = faces[which];
    const face_t& b = base[which];
    const float s = f.want > 0.05f && f.want < 20.0f ? f.want : 1.0f;
    const int row = (int)lroundf((float)b.row * s);
    if (row != f.row) {
        f.scale = s;
        f.pixels = b.pixels * s;
        f.row = row;
        f.radius = (int)lroundf((float)b.radius * s);
        f.radius = f.radius < 1 ? 1 : f.radius;
        if (loaded)
            bake(font_info, f);
    }
    return f;
}

int text_row_of(text_face_t face)
{
    return sized(face).row;
}

bool text_loaded()
{
    return loaded;
}

int text_tabstop()
{
    return faces[text_body].tabstop;
}

void text_ink(uint32_t rgb)
{
    ink_rgb = rgb & 0xFFFFFF;
}

// Next code point of text (Latin-1 glyph index base), advancing p; '?' for
// what has no glyph.
static int nextcode(const unsigned char*& p)
{
    int c = *p++;
    if (c < 0x80)
        return c;
    int need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    int cp = c & (0x3F >> need);
    int got = 0;
    while (got < need && (*p & 0xC0) == 0x80) {
        cp = cp << 6 | (*p++ & 0x3F);
        got++;
    }
    return got == need && need == 1 && cp >= 0xA0 && cp < 0x100 ? cp : '?';
}

// How one call draws: face, ink colour, opacity 0..256.
struct style_t {
    const face_t* face;
    uint32_t rgb;
    uint32_t opacity;
};

// One pixel of text_blend_row in plain code (a row's last pixels).
static inline uint32_t blend_pixel(uint32_t p, uint32_t o, uint32_t c, const int inkc[3], uint32_t opacity)
{
    o = (o * opacity) >> 8;
    c = (c * opacity) >> 8;
    uint32_t keep = 256 - o - (o >> 7);   // 0..256: how much of the picture stays
    int ink = (int)(c + (c >> 7));         // 0..256: how much ink goes over
    uint32_t out = p & 0xFF000000u;
    for (int k = 0; k < 3; k++) {
        int ch = (int)(((p >> (8 * k) & 255) * keep) >> 8);
        ch += ((inkc[k] - ch) * ink) >> 8;
        out |= (uint32_t)ch << (8 * k);
    }
    return out;
}

// Four pixels at a time in 16-bit lanes: every product fits (a channel or
// weight times at most 256); (ink - ch) * w >> 8 is the high half of
// ((ink - ch) << 7) * (w << 1), the same floor as the arithmetic shift.
void text_blend_row(uint32_t* row, const uint8_t* orow, const uint8_t* crow, int n, uint32_t rgb, uint32_t opacity)
{
    const int inkc[3] = {(int)(rgb & 255), (int)(rgb >> 8 & 255), (int)(rgb >> 16 & 255)};
    const __m128i op = _mm_set1_epi16((short)opacity), full = _mm_set1_epi16(256);
    const __m128i ink = _mm_setr_epi16((short)inkc[0], (short)inkc[1], (short)inkc[2], 0, (short)inkc[0],
                                       (short)inkc[1], (short)inkc[2], 0);
    const __m128i lo_pair = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
    const __m128i hi_pair = _mm_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
    const __m128i unused = _mm_set1_epi32((int)0xFF000000u);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        uint32_t o4, c4;
        memcpy(&o4, orow + x, 4);
        memcpy(&c4, crow + x, 4);
        if (!o4)
            continue;
        __m128i o = _mm_cvtepu8_epi16(_mm_cvtsi32_si128((int)o4));
        __m128i c = _mm_cvtepu8_epi16(_mm_cvtsi32_si128((int)c4));
        o = _mm_srli_epi16(_mm_mullo_epi16(o, op), 8);
        c = _mm_srli_epi16(_mm_mullo_epi16(c, op), 8);
        const __m128i keep = _mm_sub_epi16(_mm_sub_epi16(full, o), _mm_srli_epi16(o, 7));
        const __m128i inkw = _mm_slli_epi16(_mm_add_epi16(c, _mm_srli_epi16(c, 7)), 1);
        const __m128i p = _mm_loadu_si128((const __m128i*)(row + x));
        auto half = [&](__m128i ch, const __m128i& pair) {
            ch = _mm_srli_epi16(_mm_mullo_epi16(ch, _mm_shuffle_epi8(keep, pair)), 8);
            __m128i d = _mm_slli_epi16(_mm_sub_epi16(ink, ch), 7);
            return _mm_add_epi16(ch, _mm_mulhi_epi16(d, _mm_shuffle_epi8(inkw, pair)));
        };
        __m128i out = _mm_packus_epi16(half(_mm_cvtepu8_epi16(p), lo_pair),
                                       half(_mm_unpackhi_epi8(p, _mm_setzero_si128()), hi_pair));
        out = _mm_blendv_epi8(out, p, unused);
        const __m128i untouched = _mm_cmpeq_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128((int)o4)), _mm_setzero_si128());
        _mm_storeu_si128((__m128i*)(row + x), _mm_blendv_epi8(out, p, untouched));
    }
    for (; x < n; x++)
        if (orow[x])
            row[x] = blend_pixel(row[x], orow[x], crow[x], inkc, opacity);
}

// Blends one glyph with its top-left at (x0, y0), clipped to the surface.
static void blit(SDL_Surface* s, const style_t& st, const glyph_t& g, long x0, long y0)
{
    long xa = x0 < 0 ? 0 : x0, ya = y0 < 0 ? 0 : y0;
    long xb = x0 + g.w > s->w ? s->w : x0 + g.w, yb = y0 + g.h > s->h ? s->h : y0 + g.h;
    if (xb <= xa)
        return;
    for (long y = ya; y < yb; y++) {
        uint32_t* row = (uint32_t*)((uint8_t*)s->pixels + y * s->pitch);
        const size_t at = g.off + (size_t)(y - y0) * g.w + (size_t)(xa - x0);
        text_blend_row(row + xa, st.face->outline.data() + at, st.face->cover.data() + at, (int)(xb - xa), st.rgb,
                       st.opacity);
    }
}

// Lays text out from (x, y); draws into s when it is not null. Returns the
// widest row's width.
static long layout(SDL_Surface* s, const style_t& st, long x, long y, const char* text)
{
    const face_t& f = *st.face;
    long pen = 0, widest = 0;
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        int c = nextcode(p);
        if (c == '\n') {
            pen = 0;
            y += f.row;
            continue;
        }
        if (c == '\t') {
            pen = (pen / f.tabstop + 1) * f.tabstop;
        } else if (c >= first_code) {
            const glyph_t& g = f.glyphs[c - first_code];
            if (s && g.w && x + pen + g.x < s->w && x + pen + g.x + g.w > 0 && y + g.y < s->h &&
                y + g.y + g.h > 0)
                blit(s, st, g, x + pen + g.x, y + g.y);
            pen += g.advance;
        }
        widest = pen > widest ? pen : widest;
    }
    return widest;
}

void text_draw_in(SDL_Surface* s, int x, int y, const char* text, text_face_t face, uint32_t rgb, int opacity)
{
    if (!loaded || !s || !text || !s->pixels || !s->format || s->format->BytesPerPixel != 4 || opacity <= 0)
        return;
    style_t st = {&sized(face), rgb & 0xFFFFFF, (uint32_t)(opacity < 256 ? opacity : 256)};
    layout(s, st, x, y, text);
}

void text_draw(SDL_Surface* s, int x, int y, const char* text)
{
    text_draw_in(s, x, y, text, text_body, ink_rgb, 256);
}

int text_width_in(const char* text, text_face_t face)
{
    style_t st = {&sized(face), 0, 256};
    return loaded && text ? (int)layout(nullptr, st, 0, 0, text) : 0;
}

int text_width(const char* text)
{
    return text_width_in(text, text_body);
}
