/* text-boxes: being written. */
