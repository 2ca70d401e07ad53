// softtex.cpp -- software textures decoded from PNG and JPEG files and reloaded on change
#include "softtex.h"
#include "asset.h"
#include "imagedecode.h"

#include <cstdio>
#include <cstdlib>

void softtex_t::set(const char* path)
{
    delete asset;
    if (pixels)
        free(pixels);
    asset = new asset_t(path);
    pixels = nullptr;
}

void softtex_t::setcb(void (*cb)(softtex_t*))
{
    callback = cb;
}

void softtex_t::update()
{
    if (!asset || !asset->update())
        return;
    if (pixels)
        free(pixels);
    int w = 0, h = 0, comp = 0;
    pixels = image_decode(asset->path, &w, &h, &comp);
    fprintf(stderr, "teksture loaded: %i,%i,%i\n", w, h, comp);
    fflush(stderr);
    width = w;
    height = h;
    if (!pixels)
        return;
    // The decoder gives red, green, blue, alpha; keep blue, green, red, alpha.
    size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; i++) {
        uint8_t r = pixels[i * 4];
        pixels[i * 4] = pixels[i * 4 + 2];
        pixels[i * 4 + 2] = r;
    }
    if (callback)
        callback(this);
}

softtex_t::~softtex_t()
{
    delete asset;
    if (pixels)
        free(pixels);
}
