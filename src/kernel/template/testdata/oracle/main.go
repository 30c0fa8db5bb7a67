// Reference renderer for the differential test: renders cases with the
// standard library's html/template and prints the results as JSON.
//
// Input (stdin): a JSON array of cases {"files": [[name, text], ...],
// "name": entry, "data": value}. Output: a JSON array of
// {"ok": bool, "out": string, "err": string}.
//
// Data: an object whose keys all start with an upper-case ASCII letter
// becomes a struct with those fields in order; any other object becomes
// map[string]interface{}; {"$html": s} becomes template.HTML. "mapdata" in
// place of "data" is decoded by encoding/json into interface{} as it stands.
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"html/template"
	"io"
	"os"
	"reflect"
	"sort"
)

func readValue(dec *json.Decoder) (interface{}, error) {
	tok, err := dec.Token()
	if err != nil {
		return nil, err
	}
	switch t := tok.(type) {
	case json.Delim:
		if t == '[' {
			list := []interface{}{}
			for dec.More() {
				v, err := readValue(dec)
				if err != nil {
					return nil, err
				}
				list = append(list, v)
			}
			_, err := dec.Token()
			return list, err
		}
		var keys []string
		var vals []interface{}
		for dec.More() {
			k, err := dec.Token()
			if err != nil {
				return nil, err
			}
			v, err := readValue(dec)
			if err != nil {
				return nil, err
			}
			keys = append(keys, k.(string))
			vals = append(vals, v)
		}
		if _, err := dec.Token(); err != nil {
			return nil, err
		}
		if len(keys) == 1 && keys[0] == "$html" {
			return template.HTML(vals[0].(string)), nil
		}
		exported := len(keys) > 0
		for _, k := range keys {
			if k == "" || k[0] < 'A' || k[0] > 'Z' {
				exported = false
			}
		}
		if !exported {
			m := map[string]interface{}{}
			for i, k := range keys {
				m[k] = vals[i]
			}
			return m, nil
		}
		var fields []reflect.StructField
		for _, k := range keys {
			fields = append(fields, reflect.StructField{Name: k, Type: reflect.TypeOf((*interface{})(nil)).Elem()})
		}
		st := reflect.New(reflect.StructOf(fields)).Elem()
		for i, v := range vals {
			if v != nil {
				st.Field(i).Set(reflect.ValueOf(v))
			}
		}
		return st.Interface(), nil
	case json.Number:
		if i, err := t.Int64(); err == nil {
			return int(i), nil
		}
		f, err := t.Float64()
		return f, err
	default:
		return t, nil
	}
}

type result struct {
	Ok  bool   `json:"ok"`
	Out string `json:"out"`
	Err string `json:"err"`
}

func render(files [][2]string, name string, data interface{}) (res result) {
	defer func() {
		if r := recover(); r != nil {
			res = result{Err: fmt.Sprint("panic: ", r)}
		}
	}()
	sort.SliceStable(files, func(i, j int) bool { return files[i][0] < files[j][0] })
	var set *template.Template
	for _, f := range files {
		var t *template.Template
		if set == nil {
			set = template.New(f[0])
			t = set
		} else if f[0] == set.Name() {
			t = set
		} else {
			t = set.New(f[0])
		}
		if _, err := t.Parse(f[1]); err != nil {
			return result{Err: err.Error()}
		}
	}
	var buf bytes.Buffer
	if err := set.ExecuteTemplate(&buf, name, data); err != nil {
		return result{Err: err.Error()}
	}
	return result{Ok: true, Out: buf.String()}
}

func main() {
	raw, err := io.ReadAll(os.Stdin)
	if err != nil {
		panic(err)
	}
	dec := json.NewDecoder(bytes.NewReader(raw))
	dec.UseNumber()
	if t, err := dec.Token(); err != nil || t != json.Delim('[') {
		panic("expected an array of cases")
	}
	var out []result
	for dec.More() {
		if t, err := dec.Token(); err != nil || t != json.Delim('{') {
			panic("expected a case object")
		}
		var files [][2]string
		var name string
		var data interface{}
		for dec.More() {
			k, _ := dec.Token()
			switch k {
			case "files":
				if err := dec.Decode(&files); err != nil {
					panic(err)
				}
			case "name":
				if err := dec.Decode(&name); err != nil {
					panic(err)
				}
			case "data":
				if data, err = readValue(dec); err != nil {
					panic(err)
				}
			case "mapdata":
				// As a Go program reads a data file: encoding/json into interface{}.
				var raw json.RawMessage
				if err := dec.Decode(&raw); err != nil {
					panic(err)
				}
				if err := json.Unmarshal(raw, &data); err != nil {
					panic(err)
				}
			}
		}
		dec.Token()
		out = append(out, render(files, name, data))
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetEscapeHTML(false)
	enc.SetIndent("", " ")
	if err := enc.Encode(out); err != nil {
		panic(err)
	}
}
