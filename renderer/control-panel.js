/* control-panel: being written. */
