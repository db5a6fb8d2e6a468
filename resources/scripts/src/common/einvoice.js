// Reads the fields of an XML e-invoice: CII D16B (Factur-X / ZUGFeRD 2, MINIMUM to EXTENDED),
// ZUGFeRD 1.0 (CrossIndustryDocument) and UBL 2.1 Invoice and CreditNote. Elements are matched by
// namespace URI, never by prefix. A credit note gives its amounts as written: no key carries direction.
import { dayNumber } from './host.js';

const NS = {
  rsm: 'urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100',
  ram: 'urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100',
  udt: 'urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100',
  rsm1: 'urn:ferd:CrossIndustryDocument:invoice:1p0',
  ram1: 'urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:12',
  udt1: 'urn:un:unece:uncefact:data:standard:UnqualifiedDataType:15',
  inv: 'urn:oasis:names:specification:ubl:schema:xsd:Invoice-2',
  cn: 'urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2',
  cbc: 'urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2',
  cac: 'urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2',
};

// Payment means that name the payee's account (credit transfer, SEPA, bank account); 59 is a debit.
const PAYEE_MEANS = ['30', '31', '42', '58'];

function kids(node, ns, name) {
  const out = [];
  if (!node) return out;
  for (let c = node.firstChild; c; c = c.nextSibling)
    if (c.nodeType === 1 && c.namespaceURI === ns && c.localName === name) out.push(c);
  return out;
}

function at(node, steps) {
  let current = node;
  for (const [ns, name] of steps) {
    current = kids(current, ns, name)[0];
    if (!current) return undefined;
  }
  return current;
}

function text(node) {
  if (!node) return undefined;
  const value = String(node.textContent || '').trim();
  return value === '' ? undefined : value;
}

function number(node) {
  const value = text(node);
  if (value === undefined || !/^[+-]?\d+(\.\d+)?$/.test(value)) return undefined;
  return parseFloat(value);
}

function ciiDate(node) {
  const value = text(node);
  if (!value) return undefined;
  const format = node.getAttribute('format');
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(value);
  if ((format && format !== '102') || !m) return undefined;
  return dayNumber(+m[1], +m[2], +m[3]);
}

function isoDate(node) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(node) || '');
  return m ? dayNumber(+m[1], +m[2], +m[3]) : undefined;
}

function amountIn(nodes, currency) {
  const own = nodes.find((n) => !currency || !n.getAttribute('currencyID') || n.getAttribute('currencyID') === currency);
  return number(own);
}

function compact(fields) {
  const out = {};
  for (const key of Object.keys(fields)) if (fields[key] !== undefined) out[key] = fields[key];
  return out;
}

function normalIban(value) {
  return value ? value.replace(/\s+/g, '').toUpperCase() : undefined;
}

function readCii(root, v1) {
  const rsm = v1 ? NS.rsm1 : NS.rsm;
  const ram = v1 ? NS.ram1 : NS.ram;
  const udt = v1 ? NS.udt1 : NS.udt;
  const header = at(root, [[rsm, v1 ? 'HeaderExchangedDocument' : 'ExchangedDocument']]);
  const transaction = at(root, [[rsm, v1 ? 'SpecifiedSupplyChainTradeTransaction' : 'SupplyChainTradeTransaction']]);
  const settlement = at(transaction, [[ram, v1 ? 'ApplicableSupplyChainTradeSettlement' : 'ApplicableHeaderTradeSettlement']]);
  const currency = text(at(settlement, [[ram, 'InvoiceCurrencyCode']]));
  const summation = at(settlement, [[ram, v1 ? 'SpecifiedTradeSettlementMonetarySummation' : 'SpecifiedTradeSettlementHeaderMonetarySummation']]);
  const taxes = kids(settlement, ram, 'ApplicableTradeTax')
    .map((t) => [number(at(t, [[ram, v1 ? 'ApplicablePercent' : 'RateApplicablePercent']])), number(at(t, [[ram, 'CalculatedAmount']]))])
    .filter((p) => p[0] !== undefined && p[1] !== undefined);
  let iban;
  for (const means of kids(settlement, ram, 'SpecifiedTradeSettlementPaymentMeans')) {
    if (!PAYEE_MEANS.includes(text(at(means, [[ram, 'TypeCode']])))) continue;
    iban = normalIban(text(at(means, [[ram, 'PayeePartyCreditorFinancialAccount'], [ram, 'IBANID']])));
    if (iban) break;
  }
  return compact({
    title: text(at(header, [[ram, 'ID']])),
    date: ciiDate(at(header, [[ram, 'IssueDateTime'], [udt, 'DateTimeString']])),
    currency: currency,
    gross: number(at(summation, [[ram, 'GrandTotalAmount']])),
    tax: amountIn(kids(summation, ram, 'TaxTotalAmount'), currency),
    taxes: taxes.length ? taxes : undefined,
    iban: iban,
    einvoice: v1 ? 'ZUGFeRD 1.0' : 'CII',
  });
}

function readUbl(root) {
  const { cbc, cac } = NS;
  const currency = text(at(root, [[cbc, 'DocumentCurrencyCode']]));
  const totals = kids(root, cac, 'TaxTotal');
  const own = totals.find((t) => {
    const amount = at(t, [[cbc, 'TaxAmount']]);
    return amount && (!currency || amount.getAttribute('currencyID') === currency);
  }) || totals[0];
  const taxes = kids(own, cac, 'TaxSubtotal')
    .map((s) => [number(at(s, [[cac, 'TaxCategory'], [cbc, 'Percent']])), number(at(s, [[cbc, 'TaxAmount']]))])
    .filter((p) => p[0] !== undefined && p[1] !== undefined);
  let iban;
  for (const means of kids(root, cac, 'PaymentMeans')) {
    if (!PAYEE_MEANS.includes(text(at(means, [[cbc, 'PaymentMeansCode']])))) continue;
    iban = normalIban(text(at(means, [[cac, 'PayeeFinancialAccount'], [cbc, 'ID']])));
    if (iban) break;
  }
  return compact({
    title: text(at(root, [[cbc, 'ID']])),
    date: isoDate(at(root, [[cbc, 'IssueDate']])),
    currency: currency,
    gross: number(at(root, [[cac, 'LegalMonetaryTotal'], [cbc, 'TaxInclusiveAmount']])),
    tax: number(own && at(own, [[cbc, 'TaxAmount']])),
    taxes: taxes.length ? taxes : undefined,
    iban: iban,
    einvoice: root.localName === 'CreditNote' ? 'UBL CreditNote' : 'UBL',
  });
}

// The found fields of a parsed e-invoice document; throws for any other XML.
export function readEInvoice(doc) {
  const root = doc.documentElement;
  if (root.namespaceURI === NS.rsm && root.localName === 'CrossIndustryInvoice') return readCii(root, false);
  if (root.namespaceURI === NS.rsm1 && root.localName === 'CrossIndustryDocument') return readCii(root, true);
  if ((root.namespaceURI === NS.inv && root.localName === 'Invoice') || (root.namespaceURI === NS.cn && root.localName === 'CreditNote'))
    return readUbl(root);
  throw new Error('not an e-invoice: ' + root.localName);
}
