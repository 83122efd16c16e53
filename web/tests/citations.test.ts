import { describe, expect, it } from "vitest";
import { authorsOf, exportReferences, formatReferences, splitName, toCsl } from "../src/lib/citations";
import type { Paper } from "../src/api/records";

const chinese: Paper = {
  title: "蓝田生物群：一个认识多细胞生物起源和早期演化的新窗口",
  authors: "袁训来, 陈哲, 肖书海, 万斌",
  journal: "科学通报",
  year: "2012",
  doi: "10.1360/972012-1146",
};
const english: Paper = {
  title: "Shaking without quaking",
  authors: "Hiroo Kanamori",
  journal: "Science",
  year: "1998",
  doi: "https://doi.org/10.1126/science.279.5359.2063",
  detail_url: "https://doi.org/10.1126/science.279.5359.2063",
};
const preprint: Paper = {
  title: "Attention is all you need",
  authors: "Ashish Vaswani, Noam Shazeer, Niki Parmar, Jakob Uszkoreit, Llion Jones",
  journal: "arXiv",
  year: "2017",
  source: "arXiv",
  detail_url: "https://arxiv.org/abs/1706.03762",
};
const placeholders: Paper = {
  title: "Fish mucosal immunity",
  authors: "作者信息暂缺",
  journal: "来源信息暂缺",
  year: "年份暂缺",
  abstract: "暂无摘要",
};

describe("names", () => {
  it.each([
    ["Hiroo Kanamori", { given: "Hiroo", family: "Kanamori" }],
    ["Ludwig van Beethoven", { given: "Ludwig", family: "van Beethoven" }],
    ["J. R. R. Tolkien", { given: "J. R. R.", family: "Tolkien" }],
    ["袁训来", { literal: "袁训来" }],
    ["欧阳 修", { literal: "欧阳修" }],
    ["WHO", { literal: "WHO" }],
  ])("%s", (name, expected) => {
    expect(splitName(name)).toEqual(expected);
  });

  it("splits the record's list at comma and blank and drops its placeholder", () => {
    expect(authorsOf(chinese)).toHaveLength(4);
    expect(authorsOf(placeholders)).toEqual([]);
  });
});

describe("CSL records", () => {
  it("leaves placeholders out and keeps a bare DOI", () => {
    const [item] = toCsl([placeholders]);
    expect(item).toEqual({ id: "Fish", type: "article-journal", title: "Fish mucosal immunity", language: "en-US" });
    expect(toCsl([english])[0].DOI).toBe("10.1126/science.279.5359.2063");
  });

  it("takes arXiv records as preprints", () => {
    const [item] = toCsl([preprint]);
    expect(item.type).toBe("article");
    expect(item.publisher).toBe("arXiv");
    expect(item["container-title"]).toBeUndefined();
  });
});

describe("formatted references", () => {
  it("GB/T 7714-2015 numeric", async () => {
    const refs = await formatReferences([chinese, english, preprint, placeholders], "gb-t-7714");
    expect(refs).toEqual([
      "[1] 袁训来, 陈哲, 肖书海, 等. 蓝田生物群：一个认识多细胞生物起源和早期演化的新窗口[J]. 科学通报, 2012. DOI:10.1360/972012-1146.",
      "[2] KANAMORI H. Shaking without quaking[J]. Science, 1998. DOI:10.1126/science.279.5359.2063.",
      "[3] VASWANI A, SHAZEER N, PARMAR N, et al. Attention is all you need[EB/OL]. 2017.",
      "[4] Fish mucosal immunity[J].",
    ]);
  });

  it("APA 7", async () => {
    const refs = await formatReferences([english, preprint, placeholders], "apa");
    expect(refs[0]).toBe("Kanamori, H. (1998). Shaking without quaking. Science. https://doi.org/10.1126/science.279.5359.2063");
    expect(refs[1]).toMatch(/^Vaswani, A\., Shazeer, N\., Parmar, N\., Uszkoreit, J\., & Jones, L\. \(2017\)\. Attention is all you need/);
    expect(refs[2]).toMatch(/^Fish mucosal immunity\. \(n\.d\.\)\./);
  });
});

describe("files", () => {
  it("BibTeX keeps title, authors, journal, year and DOI", async () => {
    const text = await exportReferences([english, chinese], "bibtex");
    expect(text).toContain("@article{Kanamori1998Shaking,");
    expect(text).toContain("@article{ref2,");
    expect(text).toContain("title = {蓝田生物群：一个认识多细胞生物起源和早期演化的新窗口}");
    expect(text).toContain("journal = {科学通报}");
    expect(text).toMatch(/title = \{\{?Shaking without quaking\}?\}/);
    expect(text).toMatch(/author = \{Kanamori, Hiroo\}/);
    expect(text).toContain("journal = {Science}");
    expect(text).toContain("year = {1998}");
    expect(text).toContain("doi = {10.1126/science.279.5359.2063}");
    expect(text).toContain("author = {{袁训来} and {陈哲} and {肖书海} and {万斌}}");
  });

  it("RIS has one record per paper", async () => {
    const text = await exportReferences([english, preprint], "ris");
    expect(text.match(/^TY {2}- /gm)).toHaveLength(2);
    expect(text).toMatch(/^AU {2}- Kanamori, Hiroo/m);
    expect(text).toMatch(/^DO {2}- 10\.1126\/science\.279\.5359\.2063/m);
  });

  it("CSL-JSON is the records themselves", async () => {
    expect(JSON.parse(await exportReferences([english], "csl-json"))).toEqual(toCsl([english]));
  });
});
