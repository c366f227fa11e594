// SPDX-License-Identifier: MIT
// UniqueKeys: whether each name added to a message being built is new, for decode and the
// constructor, and each name of the pairs encode writes without a message.

/** A per-process seed, so that names cannot be chosen to collide in UniqueKeys. */
const SEED = (Math.random() * 0x100000000) | 0;
/** Past this many probes for one name, UniqueKeys hands over to a Set. */
const MAX_PROBES = 32;
/** Below this many names, a new name is compared with each. */
const SMALL = 12;

/** One step of hashOf: the hash so far, with the next char (or byte) c. */
const hashStep = (h, c) => Math.imul(h ^ c, 0x5bd1e995) ^ (h >>> 13);
/** The end of hashOf. */
const hashEnd = (h) => {
  h = Math.imul(h ^ (h >>> 15), 0x2c1b3c6d);
  return h ^ (h >>> 12);
};

/** The hash of a key, from a per-process seed. */
function hashOf(key) {
  let h = SEED;
  for (let i = 0; i < key.length; i++) h = hashStep(h, key.charCodeAt(i));
  return hashEnd(h);
}

/**
 * Tells whether each key added is new, for decode, the constructor and encode(pairs): an
 * open-addressing table of positions in `keys`, cheaper than a Map for the one question asked.
 * Should names collide (MAX_PROBES probes for one), it hands over to a Set, so no input costs more
 * than a Set would.
 *
 * Each slot is two Int32s side by side, the position + 1 (0: empty) and the key's hash, so a probe
 * reads one cache line and compares keys only when the hashes match: with thousands of names the
 * table outgrows the cache, and a probe that also read a separate array of hashes and the key
 * missed the cache two or three times.
 */
class UniqueKeys {
  /** @param {string[]} keys @param {number} expected how many keys will likely be added */
  constructor(keys, expected = 0) {
    this.keys = keys;
    /** [pos + 1, hash] per slot; null until SMALL keys were added. @type {Int32Array|null} */
    this.slots = null;
    /** How many keys the table takes before it grows (half its slots). */
    this.room = 0;
    this.set = null;
    this.expected = expected;
  }

  /**
   * Adds keys[pos] (pos: how many were added before); false when it is already present. `hash`,
   * when given, is hashOf(key), found while reading the key's bytes.
   */
  add(key, pos, hash) {
    // The common case, kept small so that callers inline it: a table with room, a known hash.
    const slots = this.slots;
    if (slots !== null && pos < this.room && hash !== undefined) {
      const mask = slots.length - 2;
      for (let i = (hash << 1) & mask, probes = 0; probes <= MAX_PROBES; i = (i + 2) & mask, probes++) {
        const s = slots[i];
        if (s === 0) {
          slots[i] = pos + 1;
          slots[i + 1] = hash;
          return true;
        }
        if (slots[i + 1] === hash && this.keys[s - 1] === key) return false;
      }
    }
    return this.addSlowly(key, pos, hash);
  }

  /** add() for the other cases: few names so far, no table yet, a full table, a Set, a long probe. */
  addSlowly(key, pos, hash) {
    if (pos < SMALL) {
      // A few names: compared with each.
      const keys = this.keys;
      for (let i = 0; i < pos; i++) if (keys[i] === key) return false;
      return true;
    }
    if (this.set !== null) return this.set.size !== this.set.add(key).size;
    if (this.slots === null) {
      let size = 64;
      while (size < this.expected * 2) size *= 2;
      this.slots = new Int32Array(size * 2);
      this.room = size >> 1;
      for (let i = 0; i < pos; i++) this.insert(this.keys[i], i, hashOf(this.keys[i]));
    }
    return this.insert(key, pos, hash === undefined ? hashOf(key) : hash);
  }

  /**
   * Whether the table can answer find() for the keys added so far, and is worth keeping for it:
   * no hand-over to a Set, and a table (if any) at least a quarter full, so that a message kept
   * with it holds at most 32 bytes per field beside it (8 a slot; decode sizes the table from the
   * header's length, which long values make large).
   */
  keepsForLookup(count) {
    return this.set === null && (this.slots === null ? count <= SMALL : count * 4 >= this.slots.length >> 1);
  }

  /**
   * The position of `key` among the first `count` keys, -1 when it is not there, or -2 when
   * MAX_PROBES + 1 probes did not settle it (a grown table may hold longer runs: the caller asks a
   * Map instead, so that no lookup costs more). `hash` is hashOf(key). Only when
   * keepsForLookup(count) said so.
   */
  find(key, hash, count) {
    const keys = this.keys;
    const slots = this.slots;
    if (slots === null) {
      for (let i = 0; i < count; i++) if (keys[i] === key) return i;
      return -1;
    }
    const mask = slots.length - 2;
    for (let i = (hash << 1) & mask, probes = 0; probes <= MAX_PROBES; i = (i + 2) & mask, probes++) {
      const s = slots[i];
      if (s === 0) return -1;
      if (slots[i + 1] === hash && keys[s - 1] === key) return s - 1;
    }
    return -2;
  }

  insert(key, pos, h) {
    if (pos >= this.room) this.grow();
    const slots = this.slots;
    const mask = slots.length - 2;
    for (let i = (h << 1) & mask, probes = 0; ; i = (i + 2) & mask) {
      const s = slots[i];
      if (s === 0) {
        slots[i] = pos + 1;
        slots[i + 1] = h;
        return true;
      }
      if (slots[i + 1] === h && this.keys[s - 1] === key) return false;
      if (++probes > MAX_PROBES) {
        this.slots = null;
        this.set = new Set(this.keys.slice(0, pos));
        return this.set.size !== this.set.add(key).size;
      }
    }
  }

  grow() {
    const old = this.slots;
    const slots = new Int32Array(old.length * 2);
    const mask = slots.length - 2;
    for (let j = 0; j < old.length; j += 2) {
      if (old[j] === 0) continue;
      let i = (old[j + 1] << 1) & mask;
      while (slots[i] !== 0) i = (i + 2) & mask;
      slots[i] = old[j];
      slots[i + 1] = old[j + 1];
    }
    this.slots = slots;
    this.room *= 2;
  }
}

export { SEED, MAX_PROBES, SMALL, hashStep, hashEnd, hashOf, UniqueKeys };
