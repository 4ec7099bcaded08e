/* spreadsheet: being written. */
