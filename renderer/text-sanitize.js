/* text-sanitize: being written. */
