/* Writes a CMYK JPEG without an Adobe marker, its ink stored plainly (255 is full ink), in the four
 * quadrant colours of the other fixtures: red, green / blue, white. */
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
        return 2;
    }
    FILE* out = fopen(argv[1], "wb");
    if (!out)
        return 1;
    struct jpeg_compress_struct info;
    struct jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_set_colorspace(&info, JCS_CMYK);
    info.write_Adobe_marker = FALSE;
    jpeg_start_compress(&info, TRUE);
    static const JSAMPLE ink[4][4] = {{0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 0}};
    JSAMPLE row[64 * 4];
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < 64; ++x) {
            const JSAMPLE* c = ink[(info.next_scanline >= 32) * 2 + (x >= 32)];
            for (int i = 0; i < 4; ++i)
                row[x * 4 + i] = c[i];
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(out);
    return 0;
}
