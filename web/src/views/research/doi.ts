// Whether a value the person typed can be a DOI: "10." with a registrant code, "/", and a
// suffix, optionally as a link of the DOI resolver. Anything else is a typing slip, not a
// lookup the services could answer.
const DOI = /^(?:(?:https?:\/\/)?(?:dx\.)?doi\.org\/)?10\.\d{4,9}\/\S+$/i;

export function looksLikeDoi(value: string): boolean {
  return DOI.test(value.trim());
}
