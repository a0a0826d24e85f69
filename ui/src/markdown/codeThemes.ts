// The colours of highlighted code: the GitHub light and dark schemes, with the few token colours
// that fall short of 4.5:1 against the page's background (#f9f9f9 light, #111111 dark) darkened
// or lightened just enough to reach it.
import githubDark from '@shikijs/themes/github-dark';
import githubLight from '@shikijs/themes/github-light';

type Theme = typeof githubLight;

/** Each changed colour, as the scheme writes it (lower case), and its replacement. */
const LIGHT_CHANGES: Readonly<Record<string, string>> = {
  '#d73a49': '#d33646', // keywords: 4.34 → 4.55
  '#e36209': '#c84900', // variables: 3.31 → 4.52
  '#22863a': '#208439', // tags, escapes: 4.39 → 4.51
};

const DARK_CHANGES: Readonly<Record<string, string>> = {
  '#6a737d': '#747d87', // comments: 3.92 → 4.52
};

/** The scheme under a new name, with its token colours replaced as `changes` says. */
function recolour(theme: Theme, name: string, changes: Readonly<Record<string, string>>) {
  return {
    ...theme,
    name,
    tokenColors: theme.tokenColors?.map((rule) => {
      const replacement = changes[rule.settings.foreground?.toLowerCase() ?? ''];
      return replacement === undefined
        ? rule
        : { ...rule, settings: { ...rule.settings, foreground: replacement } };
    }),
  };
}

export const CODE_THEMES: [Theme, Theme] = [
  recolour(githubLight, 'ovelo-light', LIGHT_CHANGES),
  recolour(githubDark, 'ovelo-dark', DARK_CHANGES),
];
