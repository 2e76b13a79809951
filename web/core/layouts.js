/*
 * KirvoLayouts: the page's speaker-layout table and the resolver that decides which layout a
 * channel set is. Width alone is ambiguous (8 channels are 7.1 or 5.1.2, 10 are 5.1.4 or 7.1.2,
 * 14 are 9.1.4 or 7.1.6), so trustworthy host or file labels win, the width's candidates come
 * next, and a manual choice (or a remembered one per width) settles the rest. Every role carries
 * its geometry here, so no consumer invents one.
 *
 * Classic script with no dependencies for a window, the AudioWorklet global scope, a Worker and
 * plain script hosts; sets `KirvoLayouts` and publishes its own source text as
 * `KirvoLayoutsSource`. Lookups use own keys of null-prototype maps only, and every returned
 * object is deep-frozen. Refused input throws an Error whose message starts "KirvoLayouts: ".
 *
 * Azimuth: degrees, front centre 0, counter-clockwise (to the left) positive; elevation degrees.
 */
(function kirvoLayoutsModule(scope) {
  'use strict';

  var PREFIX = 'KirvoLayouts: ';
  var VERSION = 1;
  var MAX_CHANNELS = 32;
  var MAX_LABELS = 64;
  var MAX_LABEL_LEN = 16;
  var MAX_OVERRIDES = 64;
  var MAX_JSON_BYTES = 16384;
  var UNKNOWN = 'unknown';
  var FORBIDDEN_KEYS = ['__proto__', 'constructor', 'prototype'];
  var hasOwn = Object.prototype.hasOwnProperty;

  function fail(message) {
    throw new Error(PREFIX + message);
  }

  function own(map, key) {
    return typeof key === 'string' && hasOwn.call(map, key) ? map[key] : undefined;
  }

  function nullMap() {
    return Object.create(null);
  }

  function deepFreeze(value) {
    if (value && typeof value === 'object' && !Object.isFrozen(value)) {
      Object.freeze(value);
      var keys = Object.keys(value);
      for (var i = 0; i < keys.length; i++) deepFreeze(value[keys[i]]);
    }
    return value;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  /** Refuses an object with an own key that could reach a prototype, before any field is read. */
  function checkKeys(value, what) {
    for (var i = 0; i < FORBIDDEN_KEYS.length; i++) {
      if (hasOwn.call(value, FORBIDDEN_KEYS[i])) fail(what + ' contains forbidden key "' + FORBIDDEN_KEYS[i] + '"');
    }
  }

  function utf8Bytes(text) {
    var bytes = 0;
    for (var i = 0; i < text.length; i++) {
      var u = text.charCodeAt(i);
      if (u < 0x80) bytes += 1;
      else if (u < 0x800) bytes += 2;
      else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.length) {
        var next = text.charCodeAt(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) { bytes += 4; i += 1; } else bytes += 3;
      } else bytes += 3; // a lone surrogate is written as U+FFFD
    }
    return bytes;
  }

  // ---- Roles ------------------------------------------------------------------------------------

  // role: [azimuth, elevation, flags, group]; flags: b bed, l LFE, h height.
  var ROLE_ROWS = [
    ['M', 0, 0, 'b', 'front'], ['L', 30, 0, 'b', 'front'], ['R', -30, 0, 'b', 'front'],
    ['C', 0, 0, 'b', 'front'], ['LFE', 0, 0, 'lb', 'lfe'], ['LFE2', 0, 0, 'lb', 'lfe'],
    ['Cs', 180, 0, 'b', 'rear'], ['Ls', 110, 0, 'b', 'bedSurround'], ['Rs', -110, 0, 'b', 'bedSurround'],
    ['Lss', 90, 0, 'b', 'bedSurround'], ['Rss', -90, 0, 'b', 'bedSurround'],
    ['Lrs', 135, 0, 'b', 'rear'], ['Rrs', -135, 0, 'b', 'rear'],
    ['Lw', 60, 0, 'b', 'wide'], ['Rw', -60, 0, 'b', 'wide'],
    ['Ltf', 45, 45, 'h', 'heightFront'], ['Rtf', -45, 45, 'h', 'heightFront'],
    ['Ltm', 90, 45, 'h', 'heightMid'], ['Rtm', -90, 45, 'h', 'heightMid'],
    ['Ltr', 135, 45, 'h', 'heightRear'], ['Rtr', -135, 45, 'h', 'heightRear']
  ];
  var GEOMETRY = nullMap();
  var GROUP = nullMap();
  ROLE_ROWS.forEach(function (row) {
    GEOMETRY[row[0]] = deepFreeze({
      role: row[0], azimuth: row[1], elevation: row[2],
      isLFE: row[3].indexOf('l') >= 0, isHeight: row[3].indexOf('h') >= 0, isBed: row[3].indexOf('b') >= 0
    });
    GROUP[row[0]] = row[4];
  });
  Object.freeze(GEOMETRY);
  Object.freeze(GROUP);

  // Physical names: the WAVE mask keeps back and side apart, so these never fold into each other.
  var ALIASES = Object.freeze(Object.assign(nullMap(), { BL: 'Lrs', BR: 'Rrs', SL: 'Lss', SR: 'Rss' }));

  function hasRole(role) {
    return own(GEOMETRY, role) !== undefined;
  }

  /** @returns {{role, azimuth, elevation, isLFE, isHeight, isBed}|null} null for anything not a role */
  function roleGeometry(role) {
    return own(GEOMETRY, role) || null;
  }

  /** @returns {string} the role's group, or "unknown" */
  function roleGroup(role) {
    return own(GROUP, role) || UNKNOWN;
  }

  /** Canonical role of a raw label (aliases applied), or "unknown". */
  function canonicalRole(raw) {
    if (typeof raw !== 'string') return UNKNOWN;
    var trimmed = raw.trim();
    var name = own(ALIASES, trimmed) || trimmed;
    if (hasRole(name)) return name;
    var compact = trimmed.replace(/[\s_-]/g, '');
    if (compact === 'LFE2') return 'LFE2';
    if (compact === 'LFE1' || compact === 'LFE') return 'LFE';
    return UNKNOWN;
  }

  // ---- Layout table -----------------------------------------------------------------------------

  var TABLE = [
    ['mono', 'Mono', 'M'],
    ['stereo', 'Stereo', 'L R'],
    ['lcr', 'LCR', 'L R C'],
    ['quad', 'Quad', 'L R Lrs Rrs'],
    ['5.0', '5.0', 'L R C Ls Rs'],
    ['5.1', '5.1', 'L R C LFE Ls Rs'],
    ['7.1', '7.1', 'L R C LFE Lss Rss Lrs Rrs'],
    ['5.1.2', '5.1.2', 'L R C LFE Ls Rs Ltm Rtm'],
    ['5.1.4', '5.1.4', 'L R C LFE Ls Rs Ltf Rtf Ltr Rtr'],
    ['7.1.2', '7.1.2', 'L R C LFE Lss Rss Lrs Rrs Ltm Rtm'],
    ['7.1.4', '7.1.4', 'L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr'],
    ['9.1.4', '9.1.4', 'L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr'],
    ['7.1.6', '7.1.6', 'L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltm Rtm Ltr Rtr'],
    ['9.1.6', '9.1.6', 'L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr'],
    // The page's own convention keeps LFE2 at index 4.
    ['9.2.6', '9.2.6', 'L R C LFE LFE2 Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr', true]
  ];

  function groupsOf(roles) {
    function pick(test) { return roles.filter(test); }
    function inGroup(g) { return function (r) { return GROUP[r] === g && r !== 'Cs'; }; }
    return {
      front: pick(inGroup('front')),
      wide: pick(inGroup('wide')),
      bedSurround: pick(inGroup('bedSurround')),
      rear: pick(inGroup('rear')),
      heights: { front: pick(inGroup('heightFront')), mid: pick(inGroup('heightMid')), rear: pick(inGroup('heightRear')) },
      bedChannels: pick(function (r) { return GEOMETRY[r].isBed && !GEOMETRY[r].isLFE; }),
      topChannels: pick(function (r) { return GEOMETRY[r].isHeight; }),
      lfe: pick(function (r) { return GEOMETRY[r].isLFE; }),
      cs: pick(function (r) { return r === 'Cs'; })
    };
  }

  var catalog = [];
  var catalogByKey = nullMap();
  var byWidth = nullMap();
  TABLE.forEach(function (row) {
    var roles = row[2].split(' ');
    var entry = {
      key: row[0], label: row[1], width: roles.length, roles: roles,
      groups: groupsOf(roles), provenance: 'standard', compat: row[3] === true
    };
    catalog.push(entry);
    catalogByKey[entry.key] = entry;
    var w = String(entry.width);
    (byWidth[w] || (byWidth[w] = [])).push(entry.key);
  });
  deepFreeze(catalog);
  Object.freeze(catalogByKey);
  deepFreeze(byWidth);

  function widthCandidates(width) {
    return own(byWidth, String(width)) || [];
  }

  /** The key when it names a layout of exactly `channelCount` channels, else null. */
  function applicableKey(key, channelCount) {
    var entry = own(catalogByKey, key);
    return entry && entry.width === channelCount ? key : null;
  }

  // ---- Validation -------------------------------------------------------------------------------

  function checkChannelCount(n) {
    if (typeof n !== 'number' || !Number.isInteger(n) || n < 1 || n > MAX_CHANNELS) {
      fail('channelCount ' + String(n) + ' out of bounds [1, ' + MAX_CHANNELS + ']');
    }
  }

  function checkLabelArray(labels) {
    if (!Array.isArray(labels)) fail('labels must be an array');
    if (labels.length > MAX_LABELS) fail('labels array too large (' + labels.length + ' > ' + MAX_LABELS + ')');
    for (var i = 0; i < labels.length; i++) {
      if (typeof labels[i] !== 'string') fail('label[' + i + '] is not a string');
      var n = labels[i].length;
      if (n < 1 || n > MAX_LABEL_LEN) fail('label[' + i + '] length ' + n + ' out of bounds [1, ' + MAX_LABEL_LEN + ']');
    }
  }

  function hasLabels(labels) {
    return labels !== undefined && labels !== null && !(Array.isArray(labels) && labels.length === 0);
  }

  function checkLabels(labels, channelCount) {
    checkLabelArray(labels);
    if (labels.length !== channelCount) fail('labels length ' + labels.length + ' != channelCount ' + channelCount);
  }

  /** @returns {string|null} the first canonical role that repeats */
  function firstDuplicate(canon) {
    var seen = nullMap();
    for (var i = 0; i < canon.length; i++) {
      if (canon[i] === UNKNOWN) continue;
      if (seen[canon[i]]) return canon[i];
      seen[canon[i]] = true;
    }
    return null;
  }

  function authorityOf(canon) {
    if (firstDuplicate(canon) !== null) return 'mixed';
    var known = canon.filter(function (r) { return r !== UNKNOWN; }).length;
    if (known === canon.length) return 'trustworthy';
    return known === 0 ? 'generic' : 'mixed';
  }

  /**
   * "trustworthy" (every label a role), "generic" (none is), "mixed" (some, or a role repeats),
   * or null without labels. Throws for a malformed label array.
   */
  function authorityLevel(labels) {
    if (!hasLabels(labels)) return null;
    checkLabelArray(labels);
    return authorityOf(labels.map(canonicalRole));
  }

  /** @returns {{ok: true}|{ok: false, reason: string}} */
  function validateLabels(labels, channelCount) {
    try {
      if (channelCount !== undefined) {
        checkChannelCount(channelCount);
        checkLabels(labels, channelCount);
      } else checkLabelArray(labels);
    } catch (err) {
      return deepFreeze({ ok: false, reason: String(err.message).slice(PREFIX.length) });
    }
    var dup = firstDuplicate(labels.map(canonicalRole));
    if (dup !== null) return deepFreeze({ ok: false, reason: 'duplicate canonical label "' + dup + '"' });
    return deepFreeze({ ok: true });
  }

  // ---- Resolution -------------------------------------------------------------------------------

  function roleRecord(index, raw, canonical, role) {
    var g = roleGeometry(role);
    return {
      index: index, raw: raw, canonical: canonical, role: role, group: roleGroup(role),
      azimuth: g ? g.azimuth : null, elevation: g ? g.elevation : null,
      isLFE: g ? g.isLFE : false, isHeight: g ? g.isHeight : false, isBed: g ? g.isBed : false
    };
  }

  function isPermutation(roles, entry) {
    if (roles.length !== entry.width) return false;
    var set = nullMap();
    for (var i = 0; i < roles.length; i++) {
      if (roles[i] === UNKNOWN || set[roles[i]]) return false;
      set[roles[i]] = true;
    }
    return entry.roles.every(function (r) { return set[r] === true; });
  }

  /** Recognised roles where known, the hinted entry's role at the same index elsewhere. */
  function borrowedRoles(canon, entry) {
    return canon.map(function (r, i) { return r !== UNKNOWN ? r : entry.roles[i]; });
  }

  function checkManual(key, channelCount, canon, authority) {
    var entry = own(catalogByKey, key);
    if (!entry) fail('unknown layoutKey "' + String(key) + '"');
    if (entry.width !== channelCount) {
      fail('manual "' + key + '" is ' + entry.width + 'ch, not ' + channelCount + 'ch — same width required');
    }
    if (authority === 'trustworthy' && !isPermutation(canon, entry)) fail('manual "' + key + '" not a permutation of host labels');
    // Mixed labels match when filling the unrecognised ones from the choice gives one of each role.
    if (authority === 'mixed' && !isPermutation(borrowedRoles(canon, entry), entry)) {
      fail('manual "' + key + '" cannot be verified against mixed-authority host labels');
    }
    return entry;
  }

  function savedOverride(overridesByWidth, channelCount) {
    if (!isObject(overridesByWidth)) return null;
    return applicableKey(own(overridesByWidth, String(channelCount)), channelCount);
  }

  function labelProvenance(sourceTag) {
    if (sourceTag === 'file-mask' || sourceTag === 'file') return 'file-mask';
    if (sourceTag === 'host-roles' || sourceTag === 'host') return 'host-roles';
    return 'explicit-labels';
  }

  function outcome(base, status, entry, roles, extra) {
    var result = {
      status: status,
      layoutKey: entry ? entry.key : null,
      layoutKnown: !!entry,
      resolvedGeometry: roles.length > 0 && roles.every(function (r) { return r.azimuth !== null; }),
      roles: roles,
      candidates: base.candidates,
      reasons: [],
      overridden: false,
      sourceChannels: base.channelCount,
      sourceTag: base.sourceTag,
      provenance: UNKNOWN,
      authority: base.authority
    };
    Object.keys(extra).forEach(function (k) { result[k] = extra[k]; });
    return deepFreeze(result);
  }

  function resolveLabels(base, labels, selected, overridesByWidth) {
    var canon = labels.map(canonicalRole);
    var authority = base.authority;
    var manual = selected !== null ? checkManual(selected, base.channelCount, canon, authority) : null;
    function rolesFrom(list) {
      return labels.map(function (raw, i) { return roleRecord(i, raw, canon[i], list[i]); });
    }
    var dup = firstDuplicate(canon);
    if (dup !== null) {
      var none = labels.map(function (raw, i) { return roleRecord(i, raw, canon[i], UNKNOWN); });
      return outcome(base, 'resolved', null, none, {
        provenance: labelProvenance(base.sourceTag),
        reasons: ['duplicate canonical role "' + dup + '" — host labels cannot carry geometry']
      });
    }
    var matches = catalog.filter(function (e) { return isPermutation(canon, e); });
    if (matches.length === 1) {
      return outcome(base, 'resolved', matches[0], rolesFrom(canon), { provenance: labelProvenance(base.sourceTag) });
    }
    if (matches.length > 1) {
      var keys = matches.map(function (e) { return e.key; });
      if (manual && keys.indexOf(manual.key) >= 0) {
        return outcome(base, 'resolved', manual, rolesFrom(canon), { candidates: keys, overridden: true, provenance: 'manual-choice' });
      }
      return outcome(base, 'needsChoice', null, rolesFrom(canon), {
        candidates: keys, provenance: labelProvenance(base.sourceTag),
        reasons: ['host labels are unique but match multiple catalog layouts — manual selection required']
      });
    }
    if (authority === 'generic') {
      if (manual) {
        return outcome(base, 'resolved', manual, rolesFrom(manual.roles), {
          resolvedGeometry: false, overridden: true, provenance: 'manual-choice',
          reasons: ['generic / unknown role provenance — manual mapping applied; geometry is generic']
        });
      }
      var saved = savedOverride(overridesByWidth, base.channelCount);
      if (saved !== null) {
        var entry = catalogByKey[saved];
        return outcome(base, 'resolved', entry, rolesFrom(entry.roles), {
          resolvedGeometry: false, overridden: true, provenance: 'saved-override',
          reasons: ['generic labels + saved override "' + saved + '" applied']
        });
      }
      if (base.candidates.length > 0) {
        return outcome(base, 'needsChoice', null, rolesFrom(canon), {
          provenance: UNKNOWN, reasons: ['generic role labels with ambiguous width — manual selection required']
        });
      }
      return outcome(base, 'unknown', null, rolesFrom(canon), {
        reasons: ['generic role labels with no catalog candidate for channelCount=' + base.channelCount]
      });
    }
    if (authority === 'mixed') {
      if (manual) {
        return outcome(base, 'resolved', manual, rolesFrom(borrowedRoles(canon, manual)), {
          resolvedGeometry: false, overridden: true, provenance: 'manual-choice',
          reasons: ['mixed authority — manual "' + manual.key + '" applied to the unrecognised labels']
        });
      }
      return outcome(base, 'resolved', null, rolesFrom(canon), {
        provenance: labelProvenance(base.sourceTag),
        reasons: ['mixed authority (some labels recognised, some not) — partial geometry, raw order preserved']
      });
    }
    return outcome(base, 'resolved', null, rolesFrom(canon), {
      provenance: labelProvenance(base.sourceTag),
      reasons: ['labels are unique but do not match any catalog layout']
    });
  }

  function resolveWidth(base, selected, overridesByWidth) {
    var n = base.channelCount;
    var manual = selected !== null ? checkManual(selected, n, null, null) : null;
    var generic = [];
    for (var i = 0; i < n; i++) generic.push(roleRecord(i, null, UNKNOWN, 'Ch' + (i + 1)));
    function rolesOf(entry) {
      return entry.roles.map(function (r, k) { return roleRecord(k, null, r, r); });
    }
    var keys = base.candidates;
    if (keys.length === 0) {
      return outcome(base, 'unknown', null, generic, { reasons: ['no catalog layout with channelCount=' + n] });
    }
    if (keys.length === 1) {
      return outcome(base, 'resolved', catalogByKey[keys[0]], rolesOf(catalogByKey[keys[0]]), { provenance: 'width-only' });
    }
    var chosen = manual ? manual.key : savedOverride(overridesByWidth, n);
    if (chosen !== null) {
      return outcome(base, 'resolved', catalogByKey[chosen], rolesOf(catalogByKey[chosen]), { overridden: true, provenance: 'manual-choice' });
    }
    return outcome(base, 'needsChoice', null, generic, {
      provenance: 'width-only',
      reasons: ['width ' + n + ' is ambiguous: candidate layouts are [' + keys.join(', ') + ']']
    });
  }

  /**
   * Decides the layout of a channel set.
   * @param {{channelCount: number, labels?: string[]|null, selectedLayoutKey?: string|null,
   *   overridesByWidth?: Object<string, string>|null, sourceTag?: string|null}} input
   * @returns {object} {status, layoutKey, layoutKnown, resolvedGeometry, roles, candidates, reasons,
   *   overridden, sourceChannels, sourceTag, provenance, authority}; throws on refused input
   */
  function resolve(input) {
    if (!isObject(input)) fail('resolve input must be an object');
    checkKeys(input, 'input');
    var channelCount = input.channelCount;
    var labels = input.labels;
    var selected = input.selectedLayoutKey;
    if (isObject(input.overridesByWidth)) checkKeys(input.overridesByWidth, 'overridesByWidth');
    checkChannelCount(channelCount);
    var labelled = hasLabels(labels);
    if (labelled) checkLabels(labels, channelCount);
    var base = {
      channelCount: channelCount,
      candidates: widthCandidates(channelCount).slice(),
      sourceTag: typeof input.sourceTag === 'string' ? input.sourceTag : null,
      authority: labelled ? authorityOf(labels.map(canonicalRole)) : null
    };
    selected = selected === undefined || selected === null || selected === '' ? null : selected;
    return labelled
      ? resolveLabels(base, labels.slice(), selected, input.overridesByWidth)
      : resolveWidth(base, selected, input.overridesByWidth);
  }

  // ---- Display order ----------------------------------------------------------------------------

  var FILM_GROUPS = ['front', 'wide', 'bedSurround', 'rear', 'heightFront', 'heightMid', 'heightRear', 'lfe'];
  var SMPTE_GROUPS = ['lr', 'c', 'lfe', 'wideFront', 'bedSurround', 'rear', 'back', 'heightFront', 'heightMid', 'heightRear'];
  var FILM_RANK = Object.freeze(Object.assign(nullMap(), { L: 0, C: 1, R: 2, M: 3 }));

  function displayGroup(role, smpte) {
    if (!smpte) return role === 'Cs' ? 'rear' : GROUP[role];
    if (role === 'L' || role === 'R') return 'lr';
    if (role === 'C' || role === 'M') return 'c';
    if (role === 'Cs') return 'back';
    return GROUP[role] === 'wide' ? 'wideFront' : GROUP[role];
  }

  /** Rank inside a group: FILM puts C between L and R; otherwise left, LFE and centres 0, right and LFE2 1. */
  function pairRank(role, smpte) {
    if (!smpte && own(FILM_RANK, role) !== undefined) return FILM_RANK[role];
    return role === 'LFE2' || role.charAt(0) === 'R' ? 1 : 0;
  }

  /**
   * Order in which to show channels; PCM indices are never reassigned.
   * @param {string|null} layoutKey echoed back
   * @param {Array<string|{role: string}>} roles per channel, in PCM order
   * @param {string} mode "smpte", else FILM
   * @returns {{order: string, permutation: number[], layoutKey: string|null}}
   */
  function displayOrder(layoutKey, roles, mode) {
    if (!Array.isArray(roles)) throw new Error('KirvoLayouts.displayOrder: roles must be an array');
    var smpte = mode === 'smpte';
    var groups = smpte ? SMPTE_GROUPS : FILM_GROUPS;
    var known = [];
    var unknown = [];
    roles.forEach(function (item, index) {
      var name = typeof item === 'string' ? item : (item && typeof item === 'object' ? item.role : undefined);
      var role = canonicalRole(name);
      if (role === UNKNOWN) unknown.push(index);
      else known.push({ index: index, group: groups.indexOf(displayGroup(role, smpte)), rank: pairRank(role, smpte) });
    });
    known.sort(function (a, b) { return a.group - b.group || a.rank - b.rank || a.index - b.index; });
    var permutation = known.map(function (k) { return k.index; }).concat(unknown);
    return deepFreeze({ order: smpte ? 'smpte' : 'film', permutation: permutation, layoutKey: typeof layoutKey === 'string' ? layoutKey : null });
  }

  // ---- Remembered choices per width -------------------------------------------------------------

  function emptyState() {
    return deepFreeze({ version: VERSION, overrides: nullMap() });
  }

  var WIDTH_KEY = /^[1-9][0-9]?$/;

  function validEntry(widthKey, key) {
    if (!WIDTH_KEY.test(widthKey)) return false;
    var width = Number(widthKey);
    return width <= MAX_CHANNELS && typeof key === 'string' && key.length <= MAX_LABEL_LEN && applicableKey(key, width) !== null;
  }

  function checkState(state) {
    if (!isObject(state)) fail('state must be an object');
    checkKeys(state, 'state');
    if (state.version !== VERSION) fail('unknown state version ' + String(state.version));
    var overrides = state.overrides;
    if (!isObject(overrides)) fail('state.overrides must be an object');
    checkKeys(overrides, 'state.overrides');
    return overrides;
  }

  function validCopy(overrides) {
    var copy = nullMap();
    Object.keys(overrides).forEach(function (w) {
      if (validEntry(w, overrides[w])) copy[w] = overrides[w];
    });
    return copy;
  }

  /** A new state with the choice for `width` set to `key` (null clears it); throws on refusal. */
  function updateOverride(state, width, key) {
    checkChannelCount(width);
    var overrides = checkState(state);
    if (key !== null) checkManual(key, width, null, null);
    var w = String(width);
    // Counted as given: a state that arrives with 64 entries takes no further width.
    if (key !== null && !hasOwn.call(overrides, w) && Object.keys(overrides).length >= MAX_OVERRIDES) {
      fail('overrides count would exceed ' + MAX_OVERRIDES);
    }
    var next = validCopy(overrides);
    if (key === null) delete next[w];
    else next[w] = key;
    return deepFreeze({ version: VERSION, overrides: next });
  }

  /** JSON text of a state; throws when the shape is wrong or the text exceeds 16384 UTF-8 bytes. */
  function serialize(state) {
    var overrides = checkState(state);
    var plain = {};
    Object.keys(overrides).forEach(function (w) { plain[w] = overrides[w]; });
    var text = JSON.stringify({ version: VERSION, overrides: plain });
    var bytes = utf8Bytes(text);
    if (bytes > MAX_JSON_BYTES) fail('serialised state ' + bytes + 'B exceeds ' + MAX_JSON_BYTES + 'B');
    return text;
  }

  /** A state from JSON text or an object; invalid entries are dropped, a malformed payload throws. */
  function deserialize(input) {
    var text;
    if (typeof input === 'string') text = input;
    else {
      if (!isObject(input)) fail('state must be an object');
      checkKeys(input, 'state');
      try {
        text = JSON.stringify(input);
      } catch (err) {
        fail('state JSON parse failed: ' + err.message);
      }
    }
    var bytes = utf8Bytes(text);
    if (bytes > MAX_JSON_BYTES) fail('state payload ' + bytes + 'B exceeds ' + MAX_JSON_BYTES + 'B');
    var parsed;
    try {
      parsed = JSON.parse(text);
    } catch (err) {
      fail('state JSON parse failed: ' + err.message);
    }
    if (!isObject(parsed)) fail('state must be an object');
    checkKeys(parsed, 'state');
    if (parsed.version !== VERSION) fail('unknown state version ' + String(parsed.version));
    var overrides = isObject(parsed.overrides) ? parsed.overrides : {};
    checkKeys(overrides, 'state.overrides');
    if (Object.keys(overrides).length > MAX_OVERRIDES) fail('deserialised overrides count exceeds ' + MAX_OVERRIDES);
    return deepFreeze({ version: VERSION, overrides: validCopy(overrides) });
  }

  scope.KirvoLayouts = Object.freeze({
    VERSION: VERSION,
    MAX_CHANNELS: MAX_CHANNELS,
    MAX_LABELS: MAX_LABELS,
    MAX_LABEL_LEN: MAX_LABEL_LEN,
    MAX_OVERRIDES: MAX_OVERRIDES,
    MAX_JSON_BYTES: MAX_JSON_BYTES,
    catalog: catalog,
    catalogByKey: catalogByKey,
    byWidth: byWidth,
    roleGeometry: roleGeometry,
    roleGroup: roleGroup,
    hasRole: hasRole,
    canonicalRole: canonicalRole,
    authorityLevel: authorityLevel,
    resolve: resolve,
    displayOrder: displayOrder,
    emptyState: emptyState,
    updateOverride: updateOverride,
    serialize: serialize,
    deserialize: deserialize,
    validateLabels: validateLabels,
    applicableKey: applicableKey
  });
  scope.KirvoLayoutsSource = '(' + kirvoLayoutsModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
