/* info-window: being written. */
