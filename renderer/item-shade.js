/* item-shade: being written. */
