/* item-attributes: being written. */
