/* compact-inspector: being written. */
