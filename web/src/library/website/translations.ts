// The shared website pages' texts, in English (the default) and Portuguese.
export type WebsiteLocale = "en" | "pt";

const en = {
  "docs.title": "Vexaro Editor documentation",
  "docs.description": "Guides and references for building interactive XR scenes with the Vexaro Editor.",
  "docs.searchPlaceholder": "Search the docs",
  "docs.loadFailed": "Documentation could not be loaded. Try again later.",
  "docs.searching": "Searching…",
  "docs.noResultsPrefix": "No results for ",
  "docs.result": " result",
  "docs.results": " results",
  "docs.back": "Back to docs",
  "docs.previous": "Previous",
  "docs.next": "Next",
  "notFound.title": "Page not found",
  "notFound.text": "The page you are looking for does not exist or was moved.",
  "changelog.title": "Changelog",
  "changelog.subtitle": "New features, improvements and fixes across the Vexaro products.",
  "changelog.month": "Month",
  "changelog.allMonths": "All months",
  "changelog.kind.new": "New",
  "changelog.kind.improved": "Improved",
  "changelog.kind.fixed": "Fixed",
  "changelog.kind.removed": "Removed",
  "changelog.emptyTitle": "Coming soon",
  "changelog.emptyText": "We are preparing the first public changelog entries. Check back soon.",
  "changelog.emptyMonthTitle": "No updates this month",
  "changelog.emptyMonthText": "Clear the month filter to see the full changelog.",
  "footer.rights": "All rights reserved.",
  "footer.terms": "Terms of service",
  "footer.privacy": "Privacy policy",
};

export type TranslationKey = keyof typeof en;

const pt: Partial<Record<TranslationKey, string>> = {
  "docs.title": "Documentação do Vexaro Editor",
  "docs.description": "Guias e referências para criar cenas XR interativas com o Vexaro Editor.",
  "docs.searchPlaceholder": "Pesquisar na documentação",
  "docs.loadFailed": "Não foi possível carregar a documentação. Tente novamente mais tarde.",
  "docs.searching": "A pesquisar…",
  "docs.noResultsPrefix": "Sem resultados para ",
  "docs.result": " resultado",
  "docs.results": " resultados",
  "docs.back": "Voltar à documentação",
  "docs.previous": "Anterior",
  "docs.next": "Seguinte",
  "notFound.title": "Página não encontrada",
  "notFound.text": "A página que procura não existe ou foi movida.",
  "changelog.title": "Novidades",
  "changelog.subtitle": "Novas funcionalidades, melhorias e correções nos produtos Vexaro.",
  "changelog.month": "Mês",
  "changelog.allMonths": "Todos os meses",
  "changelog.kind.new": "Novo",
  "changelog.kind.improved": "Melhorado",
  "changelog.kind.fixed": "Corrigido",
  "changelog.kind.removed": "Removido",
  "changelog.emptyTitle": "Em breve",
  "changelog.emptyText": "Estamos a preparar as primeiras novidades públicas. Volte em breve.",
  "changelog.emptyMonthTitle": "Sem novidades neste mês",
  "changelog.emptyMonthText": "Limpe o filtro de mês para ver todas as novidades.",
  "footer.rights": "Todos os direitos reservados.",
  "footer.terms": "Termos de serviço",
  "footer.privacy": "Política de privacidade",
};

const TABLES: Record<WebsiteLocale, Partial<Record<string, string>>> = { en, pt };

// A missing key falls back to English, then to the key itself.
export function translate(locale: WebsiteLocale, key: string): string {
  return TABLES[locale][key] ?? TABLES.en[key] ?? key;
}
