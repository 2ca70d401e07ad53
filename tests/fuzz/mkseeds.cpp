// mkseeds.cpp -- writes the fuzz targets' seed inputs under tests/fuzz/
//
// usage: mkfuzzseeds DIR   (DIR is tests/fuzz; the files go to DIR/NAME/seed-*)
// Deterministic: the same files on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <jpeglib.h>
#include <sndfile.h>
#include <stb_image_write.h>
#include <zlib.h>

// Builds small sample files for several input formats and writes each group to its own
// subdirectory of the directory named on the command line. The byte-level builders and the JPEG
// and PNG writers return a bytes_t, which main hands to save; sound files go straight to disk
// through libsndfile, and Ogg ones are then read back, patched and saved again. Both routes take
// their directory from outdir, so main must set it before each group's calls. Results are gathered
// in ok, so one failed file does not stop the rest but makes the exit status 1.
typedef std::vector<uint8_t> bytes_t;

static std::string outdir;

static bool save(const std::string& name, const bytes_t& b)
{
    // The result is ignored because the directory usually exists already; a real failure shows up
    // when fopen fails. Only the last path component is made, so its parent must exist.
    mkdir(outdir.c_str(), 0755);
    std::string path = outdir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(b.data(), 1, b.size(), f) == b.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts as much as that of
    // fwrite.
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok)
        fprintf(stderr, "mkfuzzseeds: cannot write %s\n", path.c_str());
    return ok;
}

// Shifting gives the same bytes on any host: 0x01020304 is appended as 04 03 02 01.
static void put32le(bytes_t& b, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b.push_back((uint8_t)(v >> (8 * k)));
}

// The most significant byte goes first, as PNG stores chunk lengths, checksums and image sizes.
static void put32be(bytes_t& b, uint32_t v)
{
    for (int k = 3; k >= 0; k--)
        b.push_back((uint8_t)(v >> (8 * k)));
}

// A smooth picture: channel c of pixel (x, y).
static uint8_t picture(int x, int y, int c, int side)
{
    // Dividing by side stretches the same picture over any image size.
    double u = (double)x / side, v = (double)y / side;
    // The product of sine and cosine stays within -1 to 1, so the result stays within 0 to 255 and
    // the cast cannot overflow. The 2.1 * c term shifts the phase so that channels differ.
    return (uint8_t)(127.5 + 127.5 * sin(6.0 * u + 4.0 * v + 2.1 * c) * cos(3.0 * v - 2.0 * u));
}

// ---------------------------------------------------------------------------
// BSP levels: a version, 15 lumps (offset, length), the lumps' bytes.

static bytes_t bsp(const uint32_t (&lengths)[15], int32_t version)
{
    bytes_t b;
    put32le(b, (uint32_t)version);
    // Lump data starts right after the header, at 4 + 15 * 8 = 124. Lumps are packed without
    // padding, so a first length of 3 puts the second lump at 127.
    uint32_t offset = 4 + 15 * 8;
    for (uint32_t len : lengths) {
        put32le(b, offset);
        put32le(b, len);
        offset += len;
    }
    for (int i = 0; i < 15; i++) {
        for (uint32_t k = 0; k < lengths[i]; k++) {
            // One put32le at every fourth k writes four bytes, and the other three k write none,
            // so 24 steps still give 24 bytes. Lump 14 must be at least 24 long or a multiple of
            // 4: a length of 5 would emit 8 bytes and disagree with the table.
            if (i == 14 && k < 24) {   // the first model's bounding box
                float corner[6] = {-64, -32, -16, 64, 32, 16};
                if (k % 4 == 0) {
                    uint32_t bits;
                    memcpy(&bits, &corner[k / 4], 4);
                    put32le(b, bits);
                }
                continue;
            }
            // Filler that differs from lump to lump; the cast wraps it at 256, so in lump 14 k =
            // 32 gives 0.
            b.push_back((uint8_t)(i * 16 + k));
        }
    }
    return b;
}

// ---------------------------------------------------------------------------
// PNG files written here chunk by chunk: kinds the library writer does not
// make.

static void chunk(bytes_t& png, const char* type, const bytes_t& data)
{
    put32be(png, (uint32_t)data.size());
    // Taken after the length is written, because a chunk's CRC covers the type and data but not
    // the length.
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32be(png, (uint32_t)crc32(0, &png[start], (uInt)(png.size() - start)));
}

static bytes_t deflated(const bytes_t& raw)
{
    // compressBound gives the worst-case size; compress2 then sets size to the bytes really used,
    // and the resize drops the rest.
    uLongf size = compressBound((uLong)raw.size());
    bytes_t z(size);
    compress2(z.data(), &size, raw.data(), (uLong)raw.size(), 9);
    z.resize(size);
    return z;
}

// A w x h PNG of the given depth and colour type; filter byte f on every
// row; interlaced with Adam7 when asked. Sample values follow the picture.
static bytes_t png(int w, int h, int depth, int type, bool interlaced, int f, const bytes_t& extra_plte,
                   const bytes_t& trns)
{
    // Samples per pixel, indexed by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2,
    // RGBA 4. Types 1 and 5 do not exist, hence the zeros.
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    int bits = depth * channels[type];
    bytes_t raw;
    auto pass = [&](int x0, int y0, int dx, int dy) {
        // Rounds up to count the columns x0, x0 + dx, ... below w, and the rows likewise. For w =
        // 16, x0 = 4, dx = 8 this is 19 / 8 = 2: columns 4 and 12. A pass with no pixels must add
        // nothing, not even filter bytes.
        int pw = (w - x0 + dx - 1) / dx, ph = (h - y0 + dy - 1) / dy;
        if (pw <= 0 || ph <= 0)
            return;
        for (int y = 0; y < ph; y++) {
            // The row's bytes follow unfiltered, whatever f says. Any bytes are a valid filtered
            // row, but with a non-zero f the decoder's unfiltering turns them into values other
            // than those picture gave.
            raw.push_back((uint8_t)f);
            // Rows end on a whole byte: 16 pixels of 1 bit take 2 bytes, 16 of 64 bits take 128.
            size_t rowbytes = ((size_t)pw * bits + 7) / 8;
            for (size_t i = 0; i < rowbytes; i++)
                raw.push_back(picture((int)i + x0, y * dy + y0, (int)i % 3, w));
        }
    };
    if (interlaced) {
        // Each entry is x0, y0, dx, dy. The passes must follow in this order, since the decoder
        // finds them only by their computed sizes within one compressed stream.
        const int adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4},
                                 {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : adam7)
            pass(p[0], p[1], p[2], p[3]);
    } else {
        pass(0, 0, 1, 1);
    }
    bytes_t out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes_t ihdr;
    put32be(ihdr, (uint32_t)w);
    put32be(ihdr, (uint32_t)h);
    // Completes the 13 bytes of IHDR. The two zeros are the compression and filter methods, the
    // only ones PNG defines.
    ihdr.insert(ihdr.end(), {(uint8_t)depth, (uint8_t)type, 0, 0, (uint8_t)interlaced});
    chunk(out, "IHDR", ihdr);
    // The palette has to come before tRNS, and both before IDAT.
    if (!extra_plte.empty())
        chunk(out, "PLTE", extra_plte);
    if (!trns.empty())
        chunk(out, "tRNS", trns);
    chunk(out, "IDAT", deflated(raw));
    chunk(out, "IEND", {});
    return out;
}

// ---------------------------------------------------------------------------
// PNG through the library writer, JPEG through the JPEG library.

static void append(void* ctx, void* data, int size)
{
    // ctx is the vector png_written passes in; appending works however many pieces the writer
    // delivers.
    bytes_t* b = (bytes_t*)ctx;
    b->insert(b->end(), (uint8_t*)data, (uint8_t*)data + size);
}

static bytes_t png_written(int side, int comp)
{
    bytes_t pixels;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            for (int c = 0; c < comp; c++)
                pixels.push_back((uint8_t)(picture(x, y, c, side) & 0xc0));   // few levels: small file
    bytes_t out;
    // The stride of side * comp means rows lie back to back, just as the loops pushed them.
    stbi_write_png_to_func(append, &out, side, side, comp, pixels.data(), side * comp);
    return out;
}

// Each kind changes one aspect of the default encoding: grey and cmyk change the input's channels,
// the others keep RGB and change how it is coded.
enum jpegkind_t { baseline, progressive, arithmetic, restarts, grey, cmyk };

static bytes_t jpeg(int side, jpegkind_t kind, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler must be in place before the compressor is created. The standard one ends
    // the process on a fatal error, so jpeg has no failure result.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer of size 0 makes the library allocate and grow its own. mem and size are final
    // only after jpeg_finish_compress, and the buffer is then ours to free.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = c.image_height = (JDIMENSION)side;
    c.input_components = kind == grey ? 1 : kind == cmyk ? 4 : 3;
    c.in_color_space = kind == grey ? JCS_GRAYSCALE : kind == cmyk ? JCS_CMYK : JCS_RGB;
    // Needs the input colour space set above, and resets the coding parameters, so quality,
    // progression, arithmetic coding and restarts must be set after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (kind == progressive)
        jpeg_simple_progression(&c);
    if (kind == arithmetic)
        c.arith_code = TRUE;
    // Counted in MCUs. With the default 16 x 16 MCU for colour, a 24 x 24 image has four, so one
    // restart marker falls in the middle.
    if (kind == restarts)
        c.restart_interval = 2;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row((size_t)side * c.input_components);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < side; x++)
            for (int k = 0; k < c.input_components; k++)
                row[(size_t)x * c.input_components + k] = picture(x, (int)c.next_scanline, k, side);
        JSAMPROW r = row.data();
        // Advances c.next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes_t out(mem, mem + size);
    free(mem);
    return out;
}

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, from 0.
static uint32_t oggcrc(const uint8_t* p, size_t n)
{
    // Each byte enters at the top and is shifted out bit by bit. For the single byte 1, crc starts
    // as 0x01000000, reaches 0x80000000 after seven shifts, and the eighth leaves 0x04C11DB7.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint32_t)p[i] << 24;
        for (int k = 0; k < 8; k++)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// libsndfile gives an Ogg stream a serial number from the clock: a fixed one
// instead, on every page, with the pages' checksums made again.
static bool fixserial(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes_t b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back((uint8_t)c);
    fclose(f);
    // Walks page by page; 27 is the fixed part of a page header.
    for (size_t at = 0; at + 27 <= b.size();) {
        if (memcmp(&b[at], "OggS", 4) != 0)
            return false;
        // Byte 26 counts the segment table's entries, and the entries add up to the body's size.
        // One segment of 30 bytes makes a page of 27 + 1 + 30 = 58. The table is checked to lie
        // inside the file before it is read, and the body before it is summed.
        size_t segments = b[at + 26], len = 27 + segments;
        if (at + len > b.size())
            return false;
        for (size_t i = 0; i < segments; i++)
            len += b[at + 27 + i];
        if (at + len > b.size())
            return false;
        const uint8_t serial[4] = {0x5E, 0xED, 0x00, 0x01};
        memcpy(&b[at + 14], serial, 4);
        // The checksum is defined over the page with its own field zero, so clear it after setting
        // the serial number and before calling oggcrc.
        memset(&b[at + 22], 0, 4);
        uint32_t crc = oggcrc(&b[at], len);
        for (int i = 0; i < 4; i++)
            b[at + 22 + i] = (uint8_t)(crc >> (8 * i));
        at += len;
    }
    // save puts outdir in front again, so it is cut off here; path must therefore lie directly
    // under outdir.
    return save(path.substr(outdir.size() + 1), b);
}

// A short tone written by libsndfile in a format the sequencer may be given.
static bool sound(const std::string& name, int format, int rate, int channels, int frames)
{
    mkdir(outdir.c_str(), 0755);
    std::string path = outdir + "/" + name;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        fprintf(stderr, "mkfuzzseeds: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // A float file's peak chunk carries the time it was written.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Samples are interleaved by frame. Channel c carries 440 + 110 * c Hz, so six channels run
    // from 440 to 990, and the 0.4 amplitude stays clear of clipping.
    std::vector<float> x((size_t)frames * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            x[(size_t)i * channels + c] = (float)(0.4 * sin(2 * M_PI * (440.0 + 110.0 * c) * i / rate));
    // Kept in a variable so that the file is closed even after a short write.
    bool ok = sf_writef_float(f, x.data(), frames) == frames;
    // The file must be closed, and so complete on disk, before fixserial reads it. The mask strips
    // the sample encoding and leaves the container type.
    return sf_close(f) == 0 && ok && ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG || fixserial(path));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR   (DIR is tests/fuzz)\n", argv[0]);
        return 1;
    }
    bool ok = true;

    outdir = std::string(argv[1]) + "/bsp";
    // Lengths that hold whole records of the sizes fuzz_bsp reads: 40 is two of 20, 36 three of
    // 12, 56 two of 28, 64 one model.
    uint32_t level[15] = {0, 40, 0, 36, 9, 24, 0, 40, 0, 0, 56, 4, 16, 16, 64};
    ok &= save("seed-level", bsp(level, 29));
    // Lengths that do not all divide evenly: 57 is two 28-byte leaves and one byte over, and the
    // first length of 3 leaves the next offset unaligned.
    uint32_t odd[15] = {3, 0, 5, 12, 0, 0, 7, 20, 1, 1, 57, 0, 4, 6, 128};
    ok &= save("seed-oddlumps", bsp(odd, 30));

    outdir = std::string(argv[1]) + "/cmdline";
    // Arguments separated by NUL bytes.
#define ARGS(s) std::string(s, sizeof(s) - 1)
    // ARGS takes the length from sizeof, so embedded NULs survive and only the final one is
    // dropped. In "\0 2" the space is part of the argument and keeps the escape from being read as
    // the single character \02.
    const std::string args[] = {
        ARGS("--windowed\0--display\0 2\0--global\0demo_scene\0rotosat\0--lores"),
        ARGS("--global\0k\0--windowed\0--global\0k\0v\0--medres\0--fixedfps\0--laptopdev"),
        ARGS("--nosound\0--debug\0--maximized\0--fullscreen\0--hires\0--display\0-3"),
        ARGS("--display"),
        ARGS("--global\0only-key"),
        ARGS("--Windowed"),
    };
#undef ARGS
    // Files are named by position, so inserting an entry renames the later seeds.
    for (size_t i = 0; i < sizeof args / sizeof args[0]; i++)
        ok &= save("seed-" + std::to_string(i), bytes_t(args[i].begin(), args[i].end()));

    outdir = std::string(argv[1]) + "/music";
    // Most are brief, such as 2400 / 48000 = 0.05 s. The last runs 216000 / 48000 = 4.5 s, beyond
    // the 4 * 48000 frames fuzz_music asks for.
    ok &= sound("seed-48k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 2400);
    ok &= sound("seed-mono8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, 1100);
    ok &= sound("seed-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 1000);
    ok &= sound("seed-six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6, 500);
    ok &= sound("seed-96k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2, 4800);
    ok &= sound("seed-mono.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 32000, 1, 1600);
    ok &= sound("seed-vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 4410);
    // Long enough at 48 kHz stereo to be decoded in pieces.
    ok &= sound("seed-pieces.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 216000);

    outdir = std::string(argv[1]) + "/trackfile";
    // A grid, grouped tracks with every interpolation, comments, and lines
    // that are malformed.
    const char* tracks =
        "# a header\n\nrows_per_beat 40\nbpm 127.5\nbeats_per_bar 3\nsection intro 0\nsection drop 8\nend 16\n\n"
        "# a note\ntrack fade:bright\n0 1 linear   # 0.000 s\n40 0.12 smooth\n80 -3.5e7 ramp\n120 0 step\n"
        "track demo:scene\n0 0\n320 1 step\n";
    ok &= save("seed-tracks.sync", bytes_t(tracks, tracks + strlen(tracks)));
    // Among the bad lines are two keys on row 0, a negative row, a section that starts before the
    // previous one, and 1e39, which is too large for a float.
    const char* bad = "track a:b\n0 1 step\n0 2 step\n5 x linear\n-1 0\nbpm 0\nsection x 5\nsection y 2\n"
                      "track\ntrack a:c\n1 1e39\n7 nan\n9 1 wobble\n";
    ok &= save("seed-bad.sync", bytes_t(bad, bad + strlen(bad)));

    outdir = std::string(argv[1]) + "/syncproto";
    // Key sets and deletes, a row, a pause and a save; then a cut-off key.
    const uint8_t msgs[] = {0, 0, 0, 0, 1, 0, 0, 0, 8, 0x3F, 0x80, 0, 0, 1,   // track 1 row 8: 1.0 linear
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 3,      // track 0 row 0: 2.0 ramp
                            3, 0, 0, 0, 4, 4, 1, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0, 8, 5,
                            0, 0, 0, 0, 2, 0, 0};
    // A key message is 14 bytes: command, four each of track, row and value, most significant
    // first, then the interpolation. The last one stops after 7.
    ok &= save("seed-edits", bytes_t(msgs, msgs + sizeof msgs));
    // Track 9 is beyond the three tracks fuzz_syncproto adds, and the value 0x7FC00000 is a NaN. A
    // command 2 with four 0xFF bytes follows.
    const uint8_t hostile[] = {0, 0, 0, 0, 9, 0, 0, 0, 0, 0x7F, 0xC0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF};
    ok &= save("seed-hostile", bytes_t(hostile, hostile + sizeof hostile));

    outdir = std::string(argv[1]) + "/model";
    // A closed tetrahedron with a normal per corner, facing outwards.
    const char* tetra =
        "# tetrahedron\n"
        "v 1 1 1\nv -1 -1 1\nv -1 1 -1\nv 1 -1 -1\n"
        "vn 0.577 0.577 0.577\nvn -0.577 -0.577 0.577\nvn -0.577 0.577 -0.577\nvn 0.577 -0.577 -0.577\n"
        "f 1//1 2//2 4//4\nf 1//1 4//4 3//3\nf 1//1 3//3 2//2\nf 2//2 3//3 4//4\n";
    ok &= save("seed-tetra.obj", bytes_t(tetra, tetra + strlen(tetra)));
    // A cube of quads (split into triangles on loading) with texture
    // coordinates, relative indices, two objects and a material library.
    std::string cube = "mtllib cube.mtl\no cube\n";
    // Bits 0, 1 and 2 of i pick the sign of x, y and z. OBJ numbers vertices from 1, so i = 5 is
    // vertex 6 at (2, -2, 2).
    for (int i = 0; i < 8; i++)
        cube += "v " + std::to_string(i & 1 ? 2 : -2) + " " + std::to_string(i & 2 ? 2 : -2) + " "
            + std::to_string(i & 4 ? 2 : -2) + "\n";
    // Negative indices count back from the latest vertex: with eight vertices, -8 -4 -2 -6 means 1
    // 5 7 3.
    cube += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 -1\nvn 0 0 1\nusemtl skin\n"
            "f 1/1/1 3/4/1 4/3/1 2/2/1\nf 5/1/2 6/2/2 8/3/2 7/4/2\nf 1 2 6 5\nf 3 7 8 4\n"
            "o side\nf -8 -4 -2 -6\nf -7 -5 -1 -3\ns 1\ng rest\nl 1 2\np 3\n";
    ok &= save("seed-cube.obj", bytes_t(cube.begin(), cube.end()));
    // A rippled sheet of 12 x 12 quads, big enough to cover many cells.
    std::string sheet = "vn 0 0 1\n";
    const int n = 12;
    // 13 x 13 = 169 vertices, row by row, from x * 0.8 - 4.8 = -4.8 to 4.8 on each axis.
    for (int y = 0; y <= n; y++)
        for (int x = 0; x <= n; x++) {
            char line[96];
            snprintf(line, sizeof line, "v %.2f %.2f %.2f\n", x * 0.8 - n * 0.4, y * 0.8 - n * 0.4,
                0.5 * sin(x * 0.9) * cos(y * 0.6));
            sheet += line;
        }
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // The 1-based number of the quad's first corner; the next row starts n + 1 later. For
            // x = 0, y = 1 it is 14, and the face is 14 15 28 27, going round the edge.
            int a = y * (n + 1) + x + 1;
            char line[96];
            snprintf(line, sizeof line, "f %d//1 %d//1 %d//1 %d//1\n", a, a + 1, a + n + 2, a + n + 1);
            sheet += line;
        }
    ok &= save("seed-sheet.obj", bytes_t(sheet.begin(), sheet.end()));

    outdir = std::string(argv[1]) + "/texture";
    ok &= save("seed-512.jpg", jpeg(512, baseline, 10));
    ok &= save("seed-progressive.jpg", jpeg(24, progressive, 80));
    ok &= save("seed-arithmetic.jpg", jpeg(24, arithmetic, 80));
    ok &= save("seed-restarts.jpg", jpeg(24, restarts, 80));
    ok &= save("seed-grey.jpg", jpeg(16, grey, 80));
    ok &= save("seed-cmyk.jpg", jpeg(16, cmyk, 80));
    ok &= save("seed-512.png", png_written(512, 1));
    ok &= save("seed-rgba.png", png_written(16, 4));
    ok &= save("seed-rgb.png", png_written(16, 3));
    // Sixteen RGB entries, one for every value a 4-bit sample can take; the largest byte is 47 * 5
    // = 235. The three tRNS bytes cover entries 0 to 2, and the rest stay opaque.
    bytes_t plte;
    for (int i = 0; i < 16 * 3; i++)
        plte.push_back((uint8_t)(i * 5));
    ok &= save("seed-palette.png", png(16, 16, 4, 3, false, 0, plte, {0, 128, 255}));
    // Together with the palette image, these files use each of PNG's filter types 0 to 4 once.
    ok &= save("seed-deep.png", png(16, 16, 16, 6, false, 1, {}, {}));
    ok &= save("seed-greyalpha.png", png(16, 16, 8, 4, false, 2, {}, {}));
    ok &= save("seed-interlaced.png", png(16, 16, 8, 2, true, 4, {}, {}));
    ok &= save("seed-bits.png", png(16, 16, 1, 0, false, 3, {}, {0, 1}));
    return ok ? 0 : 1;
}
