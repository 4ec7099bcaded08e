/* item-skins: being written. */
