'use strict';
// Game images for the arcade box's tests and benchmark, written byte by byte.

// A 4 KiB Atari 2600 cartridge that paints the whole screen in one background colour: the
// smallest frame loop the console needs (vertical sync, blanking, 192 visible lines, overscan).
function atariImage(colour) {
  const code = [
    0x78, //             sei
    0xd8, //             cld
    0xa2, 0xff, //       ldx #$ff
    0x9a, //             txs
    0xa9, colour, //     lda #colour
    0x85, 0x09, //       sta COLUBK
    // frame ($f009):
    0xa9, 0x02, //       lda #2
    0x85, 0x02, //       sta WSYNC
    0x85, 0x00, //       sta VSYNC      three lines of vertical sync
    0x85, 0x02, //       sta WSYNC
    0x85, 0x02, //       sta WSYNC
    0x85, 0x02, //       sta WSYNC
    0xa9, 0x00, //       lda #0
    0x85, 0x00, //       sta VSYNC
    0xa2, 37, //         ldx #37        vertical blank
    0x85, 0x02, // vb:   sta WSYNC
    0xca, //             dex
    0xd0, 0xfb, //       bne vb
    0xa9, 0x00, //       lda #0
    0x85, 0x01, //       sta VBLANK     the picture: 192 lines of background
    0xa2, 192, //        ldx #192
    0x85, 0x02, // vis:  sta WSYNC
    0xca, //             dex
    0xd0, 0xfb, //       bne vis
    0xa9, 0x02, //       lda #2
    0x85, 0x01, //       sta VBLANK     overscan
    0xa2, 30, //         ldx #30
    0x85, 0x02, // os:   sta WSYNC
    0xca, //             dex
    0xd0, 0xfb, //       bne os
    0x4c, 0x09, 0xf0, // jmp frame
  ];
  const rom = Buffer.alloc(4096, 0xea); // nop
  Buffer.from(code).copy(rom, 0);
  rom.writeUInt16LE(0xf000, 0xffc); // reset vector
  rom.writeUInt16LE(0xf000, 0xffe); // break vector
  return rom;
}

module.exports = { atariImage };
