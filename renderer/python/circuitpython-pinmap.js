/*
 * CircuitPython pin names per board: C.circuitpythonPinmap with `boards` (board id, as a
 * board reports it in its boot output, to {pins}), `generic` (the pins for a board we do not
 * know) and get (board id) -> the board's entry, else the generic one. Static data, used by
 * the board completion provider after "board.".
 */
(function (C) {
  'use strict';

  const PICO = ['GP0', 'GP1', 'GP2', 'GP3', 'GP4', 'GP5', 'GP6', 'GP7', 'GP8', 'GP9', 'GP10', 'GP11',
      'GP12', 'GP13', 'GP14', 'GP15', 'GP16', 'GP17', 'GP18', 'GP19', 'GP20', 'GP21', 'GP22',
      'GP26', 'GP27', 'GP28', 'LED', 'A0', 'A1', 'A2', 'SMPS_MODE', 'VBUS_SENSE',
      'VOLTAGE_MONITOR'];

  const boards = {
    raspberry_pi_pico: { pins: PICO },
    raspberry_pi_pico_w: { pins: PICO },
    adafruit_feather_rp2040: { pins: ['A0', 'A1', 'A2', 'A3', 'D4', 'D5', 'D6', 'D9', 'D10', 'D11', 'D12', 'D13', 'D24', 'D25',
      'SCK', 'MOSI', 'MISO', 'RX', 'TX', 'SDA', 'SCL', 'LED', 'NEOPIXEL', 'NEOPIXEL_POWER', 'BOOT',
      'VOLTAGE_MONITOR'] },
    adafruit_feather_rp2040_adalogger: { pins: ['A0', 'A1', 'A2', 'A3', 'D4', 'D5', 'D6', 'D9', 'D10', 'D11', 'D12', 'D24', 'D25', 'RX',
      'D0', 'TX', 'D1', 'SCK', 'MOSI', 'MISO', 'SDA', 'SCL', 'LED', 'D13', 'NEOPIXEL', 'BUTTON',
      'BOOT', 'D7', 'SD_CARD_DETECT', 'SD_CLK', 'SDIO_CLOCK', 'SD_MOSI', 'SD_CMD', 'SDIO_COMMAND',
      'SD_MISO', 'SD_DAT0', 'SDIO_DATA0', 'SD_DAT1', 'SDIO_DATA1', 'SD_DAT2', 'SDIO_DATA2',
      'SD_CS', 'SD_DAT3', 'SDIO_DATA3'] },
    adafruit_qtpy_esp32s2: { pins: ['A0', 'A1', 'A2', 'A3', 'SDA', 'SCL', 'TX', 'RX', 'SCK', 'MOSI', 'MISO', 'MO', 'MI', 'D0',
      'BUTTON', 'NEOPIXEL', 'NEOPIXEL_POWER', 'LED'] },
    adafruit_feather_m4_express: { pins: ['A0', 'A1', 'A2', 'A3', 'A4', 'A5', 'D0', 'D1', 'D4', 'D5', 'D6', 'D9', 'D10', 'D11', 'D12',
      'D13', 'SCK', 'MOSI', 'MISO', 'SDA', 'SCL', 'RX', 'TX', 'LED', 'NEOPIXEL', 'VOLTAGE_MONITOR'] },
    seeeduino_xiao_rp2040: { pins: ['A0', 'A1', 'A2', 'A3', 'D0', 'D1', 'D2', 'D3', 'D4', 'D5', 'D6', 'D7', 'D8', 'D9', 'D10',
      'SDA', 'SCL', 'TX', 'RX', 'SCK', 'MOSI', 'MISO', 'LED', 'LED_RED', 'LED_GREEN', 'LED_BLUE',
      'NEOPIXEL'] },
  };
  const generic = { pins: ['LED', 'SDA', 'SCL', 'SCK', 'MOSI', 'MISO', 'TX', 'RX', 'A0', 'A1', 'A2', 'A3', 'A4', 'A5',
      'D0', 'D1', 'D2', 'D3', 'D4', 'D5', 'D6', 'D9', 'D10', 'D11', 'D12', 'D13', 'NEOPIXEL',
      'BUTTON'] };

  const get = (boardId) => (typeof boardId === 'string' && boardId
    && Object.prototype.hasOwnProperty.call(boards, boardId) ? boards[boardId] : generic);

  C.circuitpythonPinmap = { boards, generic, get };
})(window.Vantrel);
