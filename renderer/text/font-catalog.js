/*
 * The built-in catalogue of web font families the Fonts window lists: C.googleFontsCatalog
 * (getAll, findByName, search, filterByCategory, getCategories). 155 families grouped by
 * category ("sans-serif", "serif", "display", "handwriting", "monospace"), roughly by
 * popularity within a group, each with the service's version-1 variant names ("regular",
 * "italic", "700", "700italic" ...). Also C.fontCatalogLocal: the families whose regular
 * weight ships with the program (a pinned font package copied into vendor/), keyed by family
 * with the package's slug. Pure data; needs core.js only.
 */
(function (C) {
  'use strict';

  // [category, [[family, variants]]]. Variants are weights separated by spaces, "i" adds
  // the italic of each, "400i" the regular italic alone; an empty text is "regular" only.
  const GROUPS = [
    ['sans-serif', [
      ['Roboto', '100 300 400 500 700 900 i'],
      ['Open Sans', '300 400 500 600 700 800 i'],
      ['Noto Sans', '100 200 300 400 500 600 700 800 900 i'],
      ['Lato', '100 300 400 700 900 i'],
      ['Montserrat', '100 200 300 400 500 600 700 800 900 i'],
      ['Poppins', '100 200 300 400 500 600 700 800 900 i'],
      ['Inter', '100 200 300 400 500 600 700 800 900'],
      ['Source Sans 3', '200 300 400 500 600 700 800 900 i'],
      ['Nunito', '200 300 400 500 600 700 800 900 i'],
      ['Nunito Sans', '200 300 400 500 600 700 800 900 i'],
      ['Raleway', '100 200 300 400 500 600 700 800 900 i'],
      ['Ubuntu', '300 400 500 700 i'],
      ['Work Sans', '100 200 300 400 500 600 700 800 900 i'],
      ['Mulish', '200 300 400 500 600 700 800 900 i'],
      ['Rubik', '300 400 500 600 700 800 900 i'],
      ['Oswald', '200 300 400 500 600 700'],
      ['PT Sans', '400 700 i'],
      ['Quicksand', '300 400 500 600 700'],
      ['Karla', '200 300 400 500 600 700 800 i'],
      ['Manrope', '200 300 400 500 600 700 800'],
      ['DM Sans', '100 200 300 400 500 600 700 800 900 i'],
      ['Barlow', '100 200 300 400 500 600 700 800 900 i'],
      ['Fira Sans', '100 200 300 400 500 600 700 800 900 i'],
      ['Heebo', '100 200 300 400 500 600 700 800 900'],
      ['Cabin', '400 500 600 700 i'],
      ['Hind', '300 400 500 600 700'],
      ['Titillium Web', '200 300 400 600 700 900'],
      ['Mukta', '200 300 400 500 600 700 800'],
      ['Dosis', '200 300 400 500 600 700 800'],
      ['Asap', '100 200 300 400 500 600 700 800 900 i'],
      ['Exo 2', '100 200 300 400 500 600 700 800 900 i'],
      ['Saira', '100 200 300 400 500 600 700 800 900 i'],
      ['Archivo', '100 200 300 400 500 600 700 800 900 i'],
      ['PT Sans Narrow', '400 700'],
      ['Public Sans', '100 200 300 400 500 600 700 800 900 i'],
      ['Outfit', '100 200 300 400 500 600 700 800 900'],
      ['Plus Jakarta Sans', '200 300 400 500 600 700 800 i'],
      ['Be Vietnam Pro', '100 200 300 400 500 600 700 800 900 i'],
      ['Kanit', '100 200 300 400 500 600 700 800 900 i'],
      ['Catamaran', '100 200 300 400 500 600 700 800 900'],
      ['Maven Pro', '400 500 600 700 800 900'],
      ['Josefin Sans', '100 200 300 400 500 600 700 i'],
      ['Comfortaa', '300 400 500 600 700'],
      ['IBM Plex Sans', '100 200 300 400 500 600 700 i'],
      ['Lexend', '100 200 300 400 500 600 700 800 900'],
      ['Red Hat Display', '300 400 500 600 700 800 900 i'],
    ]],
    ['serif', [
      ['Bitter', '100 200 300 400 500 600 700 800 900 i'],
      ['Roboto Slab', '100 200 300 400 500 600 700 800 900'],
      ['Merriweather', '300 400 700 900 i'],
      ['Playfair Display', '400 500 600 700 800 900 i'],
      ['Lora', '400 500 600 700 i'],
      ['PT Serif', '400 700 i'],
      ['Crimson Text', '400 600 700 i'],
      ['Crimson Pro', '200 300 400 500 600 700 800 900 i'],
      ['Noto Serif', '100 200 300 400 500 600 700 800 900 i'],
      ['EB Garamond', '400 500 600 700 800 i'],
      ['Libre Baskerville', '400 700 400i'],
      ['Cormorant Garamond', '300 400 500 600 700 i'],
      ['Libre Caslon Text', '400 700 400i'],
      ['Cardo', '400 700 400i'],
      ['Source Serif 4', '200 300 400 500 600 700 800 900 i'],
      ['Spectral', '200 300 400 500 600 700 800 i'],
      ['Vollkorn', '400 500 600 700 800 900 i'],
      ['Zilla Slab', '300 400 500 600 700 i'],
      ['Domine', '400 500 600 700'],
      ['Cormorant', '300 400 500 600 700 i'],
      ['Tinos', '400 700 i'],
      ['Arvo', '400 700 i'],
      ['Old Standard TT', '400 700 400i'],
      ['Cinzel', '400 500 600 700 800 900'],
      ['IBM Plex Serif', '100 200 300 400 500 600 700 i'],
      ['Frank Ruhl Libre', '300 400 500 600 700 800 900'],
      ['Bodoni Moda', '400 500 600 700 800 900 i'],
      ['Yeseva One', ''],
    ]],
    ['display', [
      ['Bebas Neue', ''],
      ['Anton', ''],
      ['Abril Fatface', ''],
      ['Lobster', ''],
      ['Pacifico', ''],
      ['Permanent Marker', ''],
      ['Righteous', ''],
      ['Fredoka', '300 400 500 600 700'],
      ['Press Start 2P', ''],
      ['Alfa Slab One', ''],
      ['Russo One', ''],
      ['Bungee', ''],
      ['Bungee Shade', ''],
      ['Black Ops One', ''],
      ['Major Mono Display', ''],
      ['Monoton', ''],
      ['Audiowide', ''],
      ['Orbitron', ''],
      ['Pirata One', ''],
      ['Creepster', ''],
      ['Faster One', ''],
      ['Squada One', ''],
      ['Staatliches', ''],
      ['Ultra', ''],
      ['Bowlby One', ''],
      ['Concert One', ''],
      ['Cherry Bomb One', ''],
      ['Rampart One', ''],
      ['Sansita', '400 700 800 900 i'],
      ['Special Elite', ''],
      ['Carter One', ''],
      ['Bangers', ''],
      ['Fjalla One', ''],
      ['Cabin Sketch', '400 700'],
      ['Caveat Brush', ''],
      ['Yatra One', ''],
    ]],
    ['handwriting', [
      ['Kalam', '300 400 700'],
      ['Dancing Script', '400 500 600 700'],
      ['Caveat', '400 500 600 700'],
      ['Shadows Into Light', ''],
      ['Indie Flower', ''],
      ['Sacramento', ''],
      ['Great Vibes', ''],
      ['Satisfy', ''],
      ['Homemade Apple', ''],
      ['Patrick Hand', ''],
      ['Amatic SC', '400 700'],
      ['Kaushan Script', ''],
      ['Architects Daughter', ''],
      ['Gloria Hallelujah', ''],
      ['Cookie', ''],
      ['Yellowtail', ''],
      ['Tangerine', ''],
      ['Reenie Beanie', ''],
      ['Allura', ''],
      ['Marck Script', ''],
      ['Pinyon Script', ''],
      ['Cedarville Cursive', ''],
      ['Rock Salt', ''],
      ['Just Another Hand', ''],
      ['Parisienne', ''],
      ['Mr Dafoe', ''],
      ['Bad Script', ''],
    ]],
    ['monospace', [
      ['Roboto Mono', '100 200 300 400 500 600 700 i'],
      ['Source Code Pro', '200 300 400 500 600 700 800 900 i'],
      ['JetBrains Mono', '100 200 300 400 500 600 700 800 i'],
      ['Fira Code', '300 400 500 600 700'],
      ['Inconsolata', '200 300 400 500 600 700 800 900'],
      ['Space Mono', '400 700 i'],
      ['IBM Plex Mono', '100 200 300 400 500 600 700 i'],
      ['Cousine', '400 700 i'],
      ['Anonymous Pro', '400 700 i'],
      ['Ubuntu Mono', '400 700 i'],
      ['PT Mono', ''],
      ['Cutive Mono', ''],
      ['VT323', ''],
      ['Share Tech Mono', ''],
      ['DM Mono', '300 400 500 i'],
      ['B612 Mono', ''],
      ['Overpass Mono', '300 400 500 600 700'],
      ['Red Hat Mono', '300 400 500 600 700 i'],
    ]],
  ];

  // One weight list in the service's variant names.
  function expandVariants(short) {
    const words = String(short || '').split(/\s+/).filter(Boolean);
    const italics = words.indexOf('i') >= 0;
    const name = (w, italic) => (w === '400' ? (italic ? 'italic' : 'regular') : `${w}${italic ? 'italic' : ''}`);
    const out = [];
    words.filter((w) => /^\d00$/.test(w)).forEach((w) => {
      out.push(name(w, false));
      if (italics) out.push(name(w, true));
    });
    words.filter((w) => /^\d00i$/.test(w)).forEach((w) => out.push(name(w.slice(0, 3), true)));
    return out.length ? out : ['regular'];
  }

  const CATALOG = [];
  GROUPS.forEach(([category, rows]) => {
    rows.forEach(([family, short]) => {
      CATALOG.push(Object.freeze({ family, category, variants: Object.freeze(expandVariants(short)) }));
    });
  });

  const copy = (e) => ({ family: e.family, category: e.category, variants: e.variants.slice() });
  const fold = (s) => String(s === undefined || s === null ? '' : s).toLowerCase();

  C.googleFontsCatalog = {
    getAll: () => CATALOG.map(copy),
    findByName(name) {
      const want = fold(name);
      const hit = CATALOG.find((e) => fold(e.family) === want);
      return hit ? copy(hit) : null;
    },
    search(query) {
      const q = fold(query);
      return CATALOG.filter((e) => !q || fold(e.family).includes(q)).map(copy);
    },
    filterByCategory(cat) {
      const c = fold(cat);
      return CATALOG.filter((e) => !c || c === 'all' || e.category === c).map(copy);
    },
    getCategories: () => [...new Set(CATALOG.map((e) => e.category))].sort(),
  };

  // The families whose regular weight ships with the program (a pinned font package per
  // family, named by the family in lower case with "-" for spaces): family -> package slug.
  // These few have no such package and keep the fallback face.
  const NOT_SHIPPED = new Set([
    'Bowlby One',
    'Cherry Bomb One',
    'Concert One',
    'Cutive Mono',
    'Faster One',
    'Just Another Hand',
    'Major Mono Display',
    'Mr Dafoe',
    'Pirata One',
    'Rampart One',
    'Squada One',
    'Ultra',
    'Yatra One',
  ]);
  const slugOf = (family) => family.toLowerCase().split(' ').join('-');
  C.fontCatalogLocal = Object.freeze(Object.fromEntries(CATALOG
    .filter((e) => !NOT_SHIPPED.has(e.family)).map((e) => [e.family, slugOf(e.family)])));

  C._fontCatalog = { GROUPS, NOT_SHIPPED, expandVariants, slugOf };
  if (typeof module !== 'undefined' && module.exports) module.exports = C._fontCatalog;
})(window.Vantrel);
