/* text-engine: being written. */
