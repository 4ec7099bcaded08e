/* app-settings: being written. */
