/* Writes the 64 x 64 quadrant picture (red, green / blue, white) with a restart marker after every MCU row,
 * twice: as it should be, and with its first restart marker misnumbered, so that a decoder has to
 * resynchronise. */
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

static int save(const char* name, const unsigned char* data, unsigned long size)
{
    FILE* out = fopen(name, "wb");
    if (!out)
        return 0;
    const int ok = fwrite(data, 1, size, out) == size;
    return fclose(out) == 0 && ok;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s GOOD.jpg MISNUMBERED.jpg\n", argv[0]);
        return 2;
    }
    unsigned char* data = NULL;
    unsigned long size = 0;
    struct jpeg_compress_struct info;
    struct jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    static const JSAMPLE colour[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    JSAMPLE row[64 * 3];
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < 64; ++x) {
            const JSAMPLE* c = colour[(info.next_scanline >= 32) * 2 + (x >= 32)];
            for (int i = 0; i < 3; ++i)
                row[x * 3 + i] = c[i];
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    if (!save(argv[1], data, size))
        return 1;
    for (unsigned long i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xD0) {
            data[i + 1] = 0xD5;
            break;
        }
    }
    const int ok = save(argv[2], data, size);
    free(data);
    return ok ? 0 : 1;
}
