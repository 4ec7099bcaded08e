/* page-settings: being written. */
