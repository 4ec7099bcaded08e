/* inspector-registry: being written. */
