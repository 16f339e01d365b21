/*
 * The guard word of the key's UPDATE command: a 32-bit value fixed by the key, sent
 * little-endian as the command's whole payload. The key clears its download flag only when the
 * word matches. TokenDev sends this word and the simulated key expects it.
 *
 * The key's real word is not known here. KEY_GUARD_WORD_PLACEHOLDER stands in for it; a build for
 * the real key replaces its value with the word from the key's documentation. The word is part
 * of the device protocol: it is never written to a log.
 */
#ifndef TOKENDEV_KEY_GUARD_WORD_H
#define TOKENDEV_KEY_GUARD_WORD_H

#define KEY_GUARD_WORD_PLACEHOLDER 0x5A3CC3A5u

#define KEY_GUARD_WORD KEY_GUARD_WORD_PLACEHOLDER

#endif /* TOKENDEV_KEY_GUARD_WORD_H */
