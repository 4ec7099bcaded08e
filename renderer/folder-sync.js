/* folder-sync: being written. */
