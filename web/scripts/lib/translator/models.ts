// Which OPUS-MT models translate which language pairs. Every pair goes through English:
// a to-English model for the source, a from-English model for the target; "en" needs
// neither. Languages without a model of their own from English use the multilingual
// model EN_MUL, told its target by a leading token ">>" + three-letter code + "<<".

// Where the library-ready models live on the library's model hub.
export const TRANSLATOR_MODEL_NAMESPACE = "Xenova";

export const EN_MUL = "opus-mt-en-mul";

export const TO_EN: ReadonlyMap<string, string> = new Map([
  ["pt", "opus-mt-ROMANCE-en"],
  ["es", "opus-mt-ROMANCE-en"],
  ["fr", "opus-mt-ROMANCE-en"],
  ["it", "opus-mt-ROMANCE-en"],
  ["de", "opus-mt-de-en"],
  ["da", "opus-mt-da-en"],
  ["hi", "opus-mt-hi-en"],
  ["ja", "opus-mt-ja-en"],
  ["ko", "opus-mt-ko-en"],
  ["nl", "opus-mt-nl-en"],
  ["pl", "opus-mt-pl-en"],
  ["ru", "opus-mt-ru-en"],
  ["sv", "opus-mt-sv-en"],
  ["tr", "opus-mt-tr-en"],
  ["zh", "opus-mt-zh-en"],
]);

export const FROM_EN: ReadonlyMap<string, string> = new Map([
  ["es", "opus-mt-en-es"],
  ["fr", "opus-mt-en-fr"],
  ["it", "opus-mt-en-it"],
  ["de", "opus-mt-en-de"],
  ["da", "opus-mt-en-da"],
  ["hi", "opus-mt-en-hi"],
  ["ja", "opus-mt-en-jap"],
  ["nl", "opus-mt-en-nl"],
  ["ru", "opus-mt-en-ru"],
  ["sv", "opus-mt-en-sv"],
  ["zh", "opus-mt-en-zh"],
]);

// Targets reached through EN_MUL, with the code of their leading token.
export const EN_MUL_CODE: ReadonlyMap<string, string> = new Map([
  ["pt", "por"],
  ["el", "ell"],
  ["pl", "pol"],
  ["tr", "tur"],
]);

export function modelId(name: string): string {
  return TRANSLATOR_MODEL_NAMESPACE + "/" + name;
}

export const EN_MUL_ID = modelId(EN_MUL);

// The code of a language tag: the part before its first "-" ("pt-BR" gives "pt").
export function languageCode(tag: unknown): string {
  if (tag === undefined || tag === null) return "";
  return String(tag).split("-")[0];
}

export function toEnglishModel(code: string): string | undefined {
  const name = TO_EN.get(code);
  return name === undefined ? undefined : modelId(name);
}

export function fromEnglishModel(code: string): string | undefined {
  const name = FROM_EN.get(code) ?? (EN_MUL_CODE.has(code) ? EN_MUL : undefined);
  return name === undefined ? undefined : modelId(name);
}

export function pairSupported(source: string, target: string): boolean {
  if (!source || !target || source === target) return false;
  const sourceOk = source === "en" || TO_EN.has(source);
  const targetOk = target === "en" || fromEnglishModel(target) !== undefined;
  return sourceOk && targetOk;
}

// The models a pair needs, in the order they are used.
export function modelsFor(source: string, target: string): string[] {
  const models: string[] = [];
  if (source !== "en") {
    const toEnglish = toEnglishModel(source);
    if (toEnglish !== undefined) models.push(toEnglish);
  }
  if (target !== "en") {
    const fromEnglish = fromEnglishModel(target);
    if (fromEnglish !== undefined && !models.includes(fromEnglish)) models.push(fromEnglish);
  }
  return models;
}
